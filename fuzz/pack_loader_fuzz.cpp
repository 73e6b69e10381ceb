// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: harmpack's loader of "simple" and "compressed" files, and the count of harmonics it
// would keep.
#include <cstdint>
#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "programs/harmpack/compact_rewrite.h"

using namespace veska;

std::vector<FuzzBytes> fuzzSeeds()
{
    std::vector<FuzzBytes> seeds;
    // Initial phases of the H harmonics, then frames of H pairs of floats.
    for (const char *format : {"simple", "compressed"}) {
        FuzzBytes b = seedHeader(format, 22050, 440, 0.01f, 64, 3, 2);
        for (int i = 0; i < 3; ++i) putBeFloat(b, 0.1f * float(i + 1));
        for (int f = 0; f < 2; ++f)
            for (int h = 1; h <= 3; ++h) {
                putBeFloat(b, 1000.0f / float(h));
                putBeFloat(b, 0.5f * float(h));
            }
        seeds.push_back(b);
    }
    // No harmonics: one pair per frame.
    FuzzBytes none = seedHeader("simple", 22050, 440, 0.01f, 64, 0, 2);
    for (int i = 0; i < 4; ++i) putBeFloat(none, float(i));
    seeds.push_back(none);
    seeds.push_back(seedHeader("compact", 22050, 440, 0.01f, 64, 3, 0));
    seeds.push_back(seedHeader("full", 22050, 440, 0.01f, 64, 3, 0));
    // The count asked for comes first: two harmonics.
    for (FuzzBytes &b : seeds) b.insert(b.begin(), 2);
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    // The first byte is the count asked for with "-nh".
    const int requested = int(int8_t(data[0]));
    const int fd = memoryFileDescriptor(data + 1, size - 1);
    HarmonicData harmonics;
    const PackLoadResult result = readForPacking(descriptorPath(fd), harmonics);
    if (result.load == PackLoad::Loaded) {
        const size_t cells = size_t(harmonics.frameCount) * size_t(harmonics.rowWidth);
        if (harmonics.amplitude.size() < cells || harmonics.deviation.size() < cells) __builtin_trap();
        const int keep = harmonicsToKeep(harmonics.header, requested);
        if (keep < 0 || keep > harmonics.header.harmonic_count) __builtin_trap();
    }
    ::close(fd);
    return 0;
}
