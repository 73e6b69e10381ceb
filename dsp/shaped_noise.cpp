// SPDX-License-Identifier: GPL-3.0-or-later
// Noise shaped by band energies.
#include "dsp/shaped_noise.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace veska {

static constexpr size_t kHop = kNoiseBlockSamples / 2;
static constexpr int kPhaseBits = 12;

void bandBinRanges(const float *edgesHz, size_t bandCount, double sampleRateHz, size_t n, size_t *first, size_t *last)
{
    const double binHz = sampleRateHz / double(n);
    auto binAt = [&](double hz) {
        const double k = std::ceil(hz / binHz);
        return k < 1 ? size_t(1) : k > double(n / 2) ? n / 2 : size_t(k);
    };
    for (size_t b = 0; b < bandCount; ++b) {
        first[b] = binAt(edgesHz[b]);
        last[b] = std::max(first[b], binAt(edgesHz[b + 1]));
    }
}

bool startShapedNoise(ShapedNoise &noise, const float *edgesHz, size_t bandCount, double sampleRateHz, uint64_t seed,
                      std::vector<float> energies, std::vector<double> positions)
{
    noise.sampleRateHz = sampleRateHz;
    noise.seed = seed;
    noise.bandCount = bandCount;
    noise.energies = std::move(energies);
    noise.positions = std::move(positions);
    noise.frame = 0;
    const size_t n = kNoiseBlockSamples;
    noise.firstBin.assign(bandCount, 0);
    noise.lastBin.assign(bandCount, 0);
    bandBinRanges(edgesHz, bandCount, sampleRateHz, n, noise.firstBin.data(), noise.lastBin.data());
    noise.window.resize(n);
    for (size_t i = 0; i < n; ++i) noise.window[i] = float(std::sin(M_PI * (double(i) + 0.5) / double(n)));
    noise.unitCos.resize(size_t(1) << kPhaseBits);
    noise.unitSin.resize(size_t(1) << kPhaseBits);
    for (size_t i = 0; i < noise.unitCos.size(); ++i) {
        noise.unitCos[i] = std::cos(2 * M_PI * double(i) / double(noise.unitCos.size()));
        noise.unitSin[i] = std::sin(2 * M_PI * double(i) / double(noise.unitSin.size()));
    }
    noise.spectrum = makeFftwFloats(n + 2);
    noise.block = makeFftwFloats(n);
    noise.pending.clear();
    noise.pendingStart = -int64_t(kHop);
    noise.nextBlock = 0;
    noise.produced = 0;
    return noise.spectrum && noise.block && makeInverseRealFft(int(n), &noise.inverse);
}

// A small generator of its own for every block: the noise depends on the seed and the block's
// number alone, so it is the same however the samples are asked for.
static uint64_t splitMix(uint64_t &state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The band energies at a position: linear between the frames around it, the end frames' beyond them.
// frame: where the search starts, at or before the frame sought; it is left at that frame.
static void energiesAt(const ShapedNoise &noise, size_t &frame, double position, std::vector<double> &out)
{
    const size_t frames = noise.positions.size();
    out.assign(noise.bandCount, 0.0);
    if (frames == 0) return;
    while (frame + 1 < frames && noise.positions[frame + 1] <= position) ++frame;
    const float *a = noise.energies.data() + frame * noise.bandCount;
    double t = 0;
    const float *b = a;
    if (frame + 1 < frames && position > noise.positions[frame]) {
        b = a + noise.bandCount;
        const double span = noise.positions[frame + 1] - noise.positions[frame];
        t = span > 0 ? std::min(1.0, (position - noise.positions[frame]) / span) : 1.0;
    }
    for (size_t k = 0; k < noise.bandCount; ++k) out[k] = std::max(0.0, (1 - t) * a[k] + t * b[k]);
}

// Block j, centred on sample j × hop, before its window, into block (spectrum is its working space).
static void makeBlock(const ShapedNoise &noise, size_t &frame, int64_t j, float *spectrum, float *block,
                      std::vector<double> &bandEnergy)
{
    const size_t n = kNoiseBlockSamples;
    std::memset(spectrum, 0, (n + 2) * sizeof(float));
    energiesAt(noise, frame, double(j) * double(kHop), bandEnergy);
    uint64_t state = noise.seed ^ (uint64_t(j) * 0xD1B54A32D192ED03ull);
    for (size_t b = 0; b < noise.bandCount; ++b) {
        const size_t bins = noise.lastBin[b] - noise.firstBin[b];
        if (bins == 0) continue;
        // Each bin of a real block of n samples adds 2 |Y|^2 to its variance. The magnitude is the
        // same in every bin and only the phase is random: the sum over bins and overlapping blocks
        // is Gaussian all the same, and a phase costs a table look-up where a Gaussian pair costs a
        // logarithm and two roots.
        const double magnitude = std::sqrt(bandEnergy[b] / (2.0 * double(bins)));
        for (size_t k = noise.firstBin[b]; k < noise.lastBin[b]; ++k) {
            const size_t turn = size_t(splitMix(state) >> (64 - kPhaseBits));
            spectrum[2 * k] = float(magnitude * noise.unitCos[turn]);
            spectrum[2 * k + 1] = float(magnitude * noise.unitSin[turn]);
        }
    }
    inverseRealFft(noise.inverse, spectrum, block);
}

// The first sample block j reaches.
static int64_t blockStart(int64_t j)
{
    return j * int64_t(kHop) - int64_t(kHop);
}

// Adds block j to the pending samples.
static void addBlock(ShapedNoise &noise, int64_t j, std::vector<double> &bandEnergy)
{
    const size_t n = kNoiseBlockSamples;
    makeBlock(noise, noise.frame, j, noise.spectrum.get(), noise.block.get(), bandEnergy);
    const size_t offset = size_t(blockStart(j) - noise.pendingStart);
    if (noise.pending.size() < offset + n) noise.pending.resize(offset + n, 0.0f);
    for (size_t i = 0; i < n; ++i) noise.pending[offset + i] += noise.block[i] * noise.window[i];
}

bool makeNoiseScratch(NoiseScratch &scratch)
{
    scratch.spectrum = makeFftwFloats(kNoiseBlockSamples + 2);
    scratch.block = makeFftwFloats(kNoiseBlockSamples);
    scratch.frame = 0;
    return scratch.spectrum && scratch.block;
}

// Each sample is the sum of the two blocks that reach it, the earlier one first, from 0, as the
// pending samples of nextShapedNoise are: so the values are the same to the bit.
void shapedNoiseRange(const ShapedNoise &noise, NoiseScratch &scratch, int64_t first, size_t count, float *out)
{
    std::fill(out, out + count, 0.0f);
    if (count == 0) return;
    const int64_t end = first + int64_t(count);
    const int64_t hop = int64_t(kHop);
    const double from = double(std::max<int64_t>(first / hop, 0)) * double(kHop);
    if (scratch.frame >= noise.positions.size() || noise.positions[scratch.frame] > from) scratch.frame = 0;
    for (int64_t j = std::max<int64_t>(first / hop, 0); blockStart(j) < end; ++j) {
        makeBlock(noise, scratch.frame, j, scratch.spectrum.get(), scratch.block.get(), scratch.bandEnergy);
        const int64_t start = blockStart(j);
        const int64_t lo = std::max(start, first), hi = std::min(start + int64_t(kNoiseBlockSamples), end);
        for (int64_t x = lo; x < hi; ++x)
            out[x - first] += scratch.block[size_t(x - start)] * noise.window[size_t(x - start)];
    }
}

void nextShapedNoise(ShapedNoise &noise, float *out, size_t count)
{
    std::vector<double> bandEnergy;
    const int64_t end = noise.produced + int64_t(count);
    // Every block that reaches a sample before end, so those samples are complete.
    while ((noise.nextBlock - 1) * int64_t(kHop) < end) addBlock(noise, noise.nextBlock++, bandEnergy);
    const size_t from = size_t(noise.produced - noise.pendingStart);
    std::copy(noise.pending.begin() + long(from), noise.pending.begin() + long(from + count), out);
    noise.produced = end;
    // What is handed out is not needed again.
    const size_t used = size_t(noise.produced - noise.pendingStart);
    noise.pending.erase(noise.pending.begin(), noise.pending.begin() + long(used));
    noise.pendingStart = noise.produced;
}

}  // namespace veska
