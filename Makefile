# SPDX-License-Identifier: GPL-3.0-or-later
# The README's commands: make (Release build), make test, make demo.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# More CMake options for every tree, e.g. CMAKE_OPTIONS=-DVESKA_WERROR=ON (as CI builds).
CMAKE_OPTIONS ?=

.PHONY: all deps build test demo clean sanitize tsan package bench

all: build

# What a fresh machine lacks (compiler, CMake, GoogleTest, sox, Ghostscript, GNU parallel).
deps:
	./scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_OPTIONS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# A second tree with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKA_SANITIZE=ON $(CMAKE_OPTIONS)
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# A tree with ThreadSanitizer, on the portable paths alone (it cannot run the clones' resolvers): the
# threaded analysers on several tones at several thread counts.
tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKA_PORTABLE=ON -DVESKA_TSAN=ON -DBUILD_TESTING=OFF $(CMAKE_OPTIONS)
	cmake --build build-tsan -j $(JOBS) --target harmex trackex reharm trackosc2 headgen makesignal
	./scripts/check-threads build-tsan/bin

demo: build
	./scripts/demo $(BUILD)/bin

# A Debian package of the programs and their documentation, in build/.
package: build
	cd $(BUILD) && cpack -G DEB

bench: build
	./bench/run $(BUILD)/bin

clean:
	rm -rf $(BUILD) build-sanitize build-portable build-tsan demo
