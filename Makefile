# SPDX-License-Identifier: GPL-3.0-or-later
# The README's commands: make (Release build), make test, make demo.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build test demo clean sanitize package bench

all: build

# What a fresh machine lacks (compiler, CMake, GoogleTest, sox, Ghostscript, GNU parallel).
deps:
	./scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# A second tree with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKA_SANITIZE=ON
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

demo: build
	./scripts/demo $(BUILD)/bin

# A Debian package of the programs and their documentation, in build/.
package: build
	cd $(BUILD) && cpack -G DEB

bench: build
	./bench/run $(BUILD)/bin

clean:
	rm -rf $(BUILD) build-sanitize demo
