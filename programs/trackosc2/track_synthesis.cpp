// SPDX-License-Identifier: GPL-3.0-or-later
// Track resynthesis: time scaling, link resolution, cubic-phase oscillator segments, output samples.
#include "programs/trackosc2/track_synthesis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/byte_order.h"

using namespace veska;

// Far beyond any real frame (an hour at 48 kHz); keeps sizes finite for damaged headers.
static constexpr double kMaxFrameSamples = double(1u << 31);

int32_t hopSamples(double framePeriodSeconds, double sampleRateHz)
{
    const double x = framePeriodSeconds * sampleRateHz + 0.5;
    if (!(x >= 1.0)) return 0;
    if (x >= kMaxFrameSamples) return INT32_MAX;
    return int32_t(x);
}

size_t frameSamples(int32_t hop, double timeFactor)
{
    const double x = double(hop) * timeFactor + 0.5;
    if (!(x >= 1.0)) return 0;
    if (x >= kMaxFrameSamples) return size_t(kMaxFrameSamples);
    return size_t(x);
}

TimeScale makeTimeScale(int32_t hop, double firstFactor, double lastFactor, int32_t frameCount)
{
    TimeScale scale;
    scale.hop = hop;
    scale.ratio = std::pow(lastFactor / firstFactor, 1.0 / double(frameCount));
    scale.factor = firstFactor;
    scale.lowest = std::fmin(firstFactor, lastFactor);
    scale.highest = std::fmax(firstFactor, lastFactor);
    return scale;
}

void advanceTimeScale(TimeScale &scale)
{
    // A header whose frame_count is smaller than the frames the file holds would otherwise carry
    // the factor, and with it the frame length, past the buffers.
    scale.factor = std::fmin(std::fmax(scale.factor * scale.ratio, scale.lowest), scale.highest);
}

size_t longestFrameSamples(const TimeScale &scale) { return frameSamples(scale.hop, scale.highest); }

int64_t startOffsetSamples(int32_t fftLength, int32_t hop, double firstFactor)
{
    const double offset = std::floor(preRollFrameTime(fftLength) * double(hop) * firstFactor + 0.5);
    // A factor or hop that no frame buffer could hold leaves the output where it starts.
    if (!(std::fabs(offset) < kMaxFrameSamples)) return 0;
    return int64_t(offset);
}

void loadSynthFrame(const std::vector<PeakRecord> &records, std::vector<SynthPeak> &peaks)
{
    peaks.resize(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        SynthPeak &p = peaks[i];
        p.amp = records[i].amp;
        p.omega = float(records[i].freq * kTwoPi);
        p.phase = records[i].phase;
        p.link = records[i].link;
        // The stored phase is the negative of the partial's (it falls as time advances); the
        // oscillator runs forward from the partial's own phase, so every track keeps its phase
        // relation to the others and the waveform survives.
        p.runningPhase = -p.phase;
        p.target = -1;
    }
}

void linkSynthFrame(std::vector<SynthPeak> &from, size_t nextCount)
{
    for (SynthPeak &p : from) {
        p.target = -1;
        if (p.link == 0) continue;
        const LinkTarget t = linkTarget(p.link, nextCount);
        if (t.position >= 1) p.target = t.position - 1;
    }
}

static double reducedPhase(double psi) { return psi - kTwoPi * std::trunc(psi / kTwoPi); }

// The cosine of any phase: reduced to [-pi, pi] and summed to the x^18 term, within 4e-9 of
// std::cos, a sixth of its cost, and simple enough for the compiler to vectorise.
static inline double phaseCosine(double x)
{
    constexpr double kRoundingBias = 6755399441055744.0;  // 1.5 × 2^52: adding it rounds to an integer
    const double turns = (x * (1.0 / kTwoPi) + kRoundingBias) - kRoundingBias;
    const double y = x - turns * kTwoPi;
    const double z = y * y;
    double p = -1.0 / 6402373705728000.0;
    p = p * z + 1.0 / 20922789888000.0;
    p = p * z - 1.0 / 87178291200.0;
    p = p * z + 1.0 / 479001600.0;
    p = p * z - 1.0 / 3628800.0;
    p = p * z + 1.0 / 40320.0;
    p = p * z - 1.0 / 720.0;
    p = p * z + 1.0 / 24.0;
    p = p * z - 0.5;
    return p * z + 1.0;
}

// Nearly all of trackosc2's time goes here. Where the processor has AVX2 and fused multiply-add the
// polynomial and the phase steps run four doubles wide with one rounding per multiply-add, which
// moves a sample by a few units in its last place at most; elsewhere the portable build runs.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void addOscillatorSegment(const SynthPeak &p, SynthPeak &c, int32_t hop, double sampleRateHz, size_t sampleCount,
                          float *acc)
{
    const double psi0 = p.runningPhase;
    if (sampleCount == 0) {
        // A frame squeezed to no samples lets no time pass: the phase does not advance.
        c.runningPhase = p.runningPhase;
        return;
    }
    const double sr = sampleRateHz;
    const double ts = hop;
    const double t = ts / sr;
    const double fac = double(sampleCount) / ts;
    const double a0 = p.amp, a1 = c.amp;
    const double w0 = p.omega, w1 = c.omega;
    const double ph0 = p.phase, ph1 = c.phase;

    const double dw = w1 - w0;
    const double m = std::trunc((w0 * t + ph1 - ph0 + dw * t / 2) / kTwoPi + 0.5);
    const double e = kTwoPi * m + ph0 - ph1 - w0 * t;
    const double alpha = 3 * e / (ts * ts) - dw / (sr * ts);
    const double beta = -2 * e / (ts * ts * ts) + dw / (sr * ts * ts);

    const double c1 = w0 / sr;
    const double c2 = alpha / fac;
    const double c3 = beta / (fac * fac);
    const double ampStep = (a1 - a0) / (ts * fac);

    // The phase by forward differences, a block at a time; then the oscillator over the block.
    // Four interleaved chains, each stepping four samples, keep the additions independent of one
    // another. Within one segment the phase stays small enough for a double not to need reducing.
    constexpr int kChains = 4;
    constexpr size_t kBlock = 256;
    // The four chains side by side as one vector: the additions are the same, lane by lane.
    typedef double Chains __attribute__((vector_size(kChains * sizeof(double))));
    double phase[kBlock];
    Chains value, d1, d2;
    const double h = kChains;
    const double d3 = 6 * c3 * h * h * h;
    for (int j = 0; j < kChains; ++j) {
        const double n = j;
        value[j] = psi0 + c1 * n + c2 * n * n + c3 * n * n * n;
        d1[j] = c1 * h + c2 * (2 * n * h + h * h) + c3 * (3 * n * n * h + 3 * n * h * h + h * h * h);
        d2[j] = 2 * c2 * h * h + c3 * (6 * n * h * h + 6 * h * h * h);
    }
    for (size_t start = 0; start < sampleCount; start += kBlock) {
        const int count = int(sampleCount - start < kBlock ? sampleCount - start : kBlock);
        for (int i = 0; i < count; i += kChains) {
            std::memcpy(phase + i, &value, sizeof value);
            value += d1;
            d1 += d2;
            d2 += d3;
        }
        float *out = acc + start;
        const double base = a0 + double(start) * ampStep;
        for (int i = 0; i < count; ++i) out[i] += float((base + double(i) * ampStep) * phaseCosine(phase[i]));
    }
    const double k = double(sampleCount);
    // Kept reduced: a long track's phase grows into the millions of radians, where a float's step
    // is a sizeable fraction of a radian and every frame boundary would click.
    c.runningPhase = float(reducedPhase(psi0 + c1 * k + c2 * k * k + c3 * k * k * k));
}

void synthesizeFrame(const std::vector<SynthPeak> &from, std::vector<SynthPeak> &to, int32_t hop,
                     double sampleRateHz, size_t sampleCount, float *acc)
{
    std::memset(acc, 0, sampleCount * sizeof(float));
    for (const SynthPeak &p : from) {
        if (p.target < 0 || size_t(p.target) >= to.size()) continue;
        SynthPeak &c = to[size_t(p.target)];
        if (p.amp == 0 && c.amp == 0) continue;
        addOscillatorSegment(p, c, hop, sampleRateHz, sampleCount, acc);
    }
}

int16_t int16OutputSample(float acc, float ampfac, OutputState &state)
{
    const float y = float(acc + kTrackPreEmphasis * state.deemphasis);
    state.deemphasis = y;
    const float z = ampfac * y;
    if (std::fabs(z) > state.maxAbs) state.maxAbs = std::fabs(z);
    if (z > 32767.0f) {
        ++state.clipped;
        return 32767;
    }
    if (z < -32768.0f) {
        ++state.clipped;
        return -32768;
    }
    if (std::isnan(z)) return 0;
    return int16_t(z + 0.5f);
}

float floatOutputSample(float acc, bool waveScale, OutputState &state)
{
    const float y = float(acc + kTrackPreEmphasis * state.deemphasis);
    state.deemphasis = y;
    if (std::fabs(y) > state.maxAbs) state.maxAbs = std::fabs(y);
    if (!waveScale) return y;
    const float stored = y * 0.000030517578125f;
    if (std::fabs(stored) > 1.0f) ++state.clipped;
    return stored;
}

// The conversion of a block: the samples before the recording's start run the de-emphasis on but
// leave the figures as they were and are not stored; the rest are stored as the file holds them.
template <typename Sample, typename Convert>
static size_t convertOutputSamples(size_t count, size_t skip, bool swap, OutputState &state, Sample *out,
                                   Convert convert)
{
    skip = std::min(skip, count);
    const float maxAbs = state.maxAbs;
    const int32_t clipped = state.clipped;
    for (size_t n = 0; n < skip; ++n) convert(n);
    state.maxAbs = maxAbs;
    state.clipped = clipped;
    for (size_t n = skip; n < count; ++n) out[n - skip] = convert(n);
    if (swap)
        for (size_t n = 0; n < count - skip; ++n) {
            if constexpr (sizeof(Sample) == 2)
                swapBytes2(&out[n]);
            else
                swapBytes4(&out[n]);
        }
    return count - skip;
}

size_t int16OutputSamples(const float *acc, size_t count, size_t skip, float ampfac, bool swap, OutputState &state,
                          int16_t *out)
{
    return convertOutputSamples(count, skip, swap, state, out,
                                [&](size_t n) { return int16OutputSample(acc[n], ampfac, state); });
}

size_t floatOutputSamples(const float *acc, size_t count, size_t skip, bool waveScale, bool swap, OutputState &state,
                          float *out)
{
    return convertOutputSamples(count, skip, swap, state, out,
                                [&](size_t n) { return floatOutputSample(acc[n], waveScale, state); });
}
