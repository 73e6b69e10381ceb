// SPDX-License-Identifier: GPL-3.0-or-later
// Gaussian noise whose spectrum follows band energies that change over time: overlapping blocks of
// spectra of random phase, flat within each band, turned into samples and joined under a sine window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/real_fft.h"

namespace veska {

struct ShapedNoise {
    double sampleRateHz = 0;
    uint64_t seed = 0;
    size_t bandCount = 0;
    std::vector<size_t> firstBin, lastBin;  // band b holds bins [firstBin[b], lastBin[b])
    // The envelope: frame r's band energies (mean squares) hold at positions[r], in samples from
    // the first sample made, and change linearly between frames.
    std::vector<float> energies;
    std::vector<double> positions;
    size_t frame = 0;  // the frame at or before the block being made
    RealFft inverse;
    FftwFloats spectrum, block;
    std::vector<float> window;
    std::vector<double> unitCos, unitSin;  // the phases a bin may take
    std::vector<float> pending;  // blocks added so far, from sample pendingStart on
    int64_t pendingStart = 0;
    int64_t nextBlock = 0;
    int64_t produced = 0;
};

// The bins of an n-point transform at the sample rate each band holds: band b the bins k with
// edgesHz[b] <= k × rate / n < edgesHz[b + 1], [first[b], last[b]), leaving out bin 0 and the one at
// half the rate (a real signal's are not spread as the others).
void bandBinRanges(const float *edgesHz, size_t bandCount, double sampleRateHz, size_t n, size_t *first,
                   size_t *last);

// Block length of the noise: 1024 samples, half of them shared with each neighbour.
constexpr int kNoiseBlockSamples = 1024;

// edgesHz: bandCount + 1 rising edges. energies: bandCount values per frame, frame r at
// positions[r] (rising). The same seed gives the same noise, sample for sample, however it is
// asked for. False when the transform or its buffers cannot be had.
bool startShapedNoise(ShapedNoise &noise, const float *edgesHz, size_t bandCount, double sampleRateHz, uint64_t seed,
                      std::vector<float> energies, std::vector<double> positions);

// The next count samples of the noise.
void nextShapedNoise(ShapedNoise &noise, float *out, size_t count);

// What one thread needs to make samples of a noise on its own.
struct NoiseScratch {
    FftwFloats spectrum, block;
    std::vector<double> bandEnergy;
    size_t frame = 0;
};
bool makeNoiseScratch(NoiseScratch &scratch);

// Samples [first, first + count) of the noise (first >= 0), the same values nextShapedNoise gives
// them, on any thread: the noise itself is only read.
void shapedNoiseRange(const ShapedNoise &noise, NoiseScratch &scratch, int64_t first, size_t count, float *out);

}  // namespace veska
