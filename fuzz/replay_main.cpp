// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a fuzz target without libFuzzer: over its seeds and over every file of the folders named on
// the command line, so that each damaged input once found stays handled. With --write-seeds DIR it
// writes the seeds as files instead, for the fuzzer to start from.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--write-seeds") {
        std::filesystem::create_directories(argv[2]);
        int n = 0;
        for (const FuzzBytes &seed : fuzzSeeds()) {
            std::ofstream out(std::string(argv[2]) + "/seed" + std::to_string(++n), std::ios::binary);
            out.write(reinterpret_cast<const char *>(seed.data()), std::streamsize(seed.size()));
        }
        std::printf("%d seeds written to %s\n", n, argv[2]);
        return 0;
    }
    size_t runs = 0;
    for (const FuzzBytes &seed : fuzzSeeds()) {
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
        ++runs;
    }
    for (int a = 1; a < argc; ++a) {
        std::error_code ignored;
        if (!std::filesystem::is_directory(argv[a], ignored)) continue;
        for (const auto &entry : std::filesystem::directory_iterator(argv[a])) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++runs;
        }
    }
    std::printf("%zu inputs replayed\n", runs);
    return 0;
}
