// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the harmonic analysis loaders on every layout, with and without the summaries.
#include <algorithm>
#include <cstdint>
#include <unistd.h>

#include "analysis/harmonic_loader.h"
#include "fuzz/fuzz_support.h"

using namespace veska;

std::vector<FuzzBytes> fuzzSeeds()
{
    std::vector<FuzzBytes> seeds;
    // "simple" and "compressed": initial phases of H + 1 floats, then frames of H pairs of floats.
    for (const char *format : {"simple", "compressed"}) {
        FuzzBytes b = seedHeader(format, 22050, 440, 0.01f, 64, 3, 2);
        for (int i = 0; i < 4; ++i) putBeFloat(b, 0.1f * float(i));
        for (int f = 0; f < 2; ++f)
            for (int h = 1; h <= 3; ++h) {
                putBeFloat(b, 1000.0f / float(h));
                putBeFloat(b, 0.5f * float(h));
            }
        seeds.push_back(b);
    }
    // "full": N/2 phases, then per frame N/2 + H + 1 complex values as pairs of floats, roughly.
    FuzzBytes full = seedHeader("full", 22050, 689.0625f, 0.01f, 64, 3, 2);
    for (int i = 0; i < 32 + 2 * 2 * (32 + 4) * 2; ++i) putBeFloat(full, float(i % 7));
    seeds.push_back(full);
    // "compact": per frame H amplitude codes and H deviation codes of 16 bits.
    FuzzBytes compact = seedHeader("compact", 22050, 440, 0.01f, 64, 3, 2);
    for (int i = 0; i < 4; ++i) putBeFloat(compact, 0.0f);
    for (int i = 0; i < 12; ++i) putBe16(compact, uint16_t(30000 + i * 100));
    seeds.push_back(compact);
    // Each file asked for everything with the summaries, and for two harmonics without.
    std::vector<FuzzBytes> requests;
    for (const FuzzBytes &file : seeds)
        for (unsigned char request : {0xC0, 0x02}) {
            FuzzBytes b{request};
            b.insert(b.end(), file.begin(), file.end());
            requests.push_back(b);
        }
    return requests;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    // The first byte chooses the request: how many harmonics, and whether with summaries.
    const int fd = memoryFileDescriptor(data + 1, size - 1);
    HarmonicLoadRequest request;
    request.harmonicCount = data[0] & 0x80 ? -1 : (data[0] & 0x3f);
    request.withSummary = (data[0] & 0x40) != 0;
    HarmonicData harmonics;
    if (loadHarmonicFile(descriptorPath(fd), request, harmonics).status == HarmonicLoadStatus::Ok) {
        // The synthesisers' way: frames read later, all of them in windows of a few.
        HarmonicData planned;
        HarmonicFrameSource source;
        HarmonicLoadRequest later;
        later.frameSource = &source;
        if (loadHarmonicFile(descriptorPath(fd), later, planned).status == HarmonicLoadStatus::Ok) {
            const int count = std::min(std::max(request.harmonicCount, 0), harmonics.header.harmonic_count);
            std::vector<float> a(size_t(count + 1) * 3), d(a.size());
            for (int first = 0; first + 3 <= source.frameCount; first += 3)
                readHarmonicFrames(source, count, first, 3, a.data(), d.data());
            closeHarmonicFrames(source);
        }
    }
    ::close(fd);
    return 0;
}
