// SPDX-License-Identifier: GPL-3.0-or-later
// Track resynthesis: time scaling, link resolution, cubic-phase oscillator segments, output samples.
#include "synth/track_synthesis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "analysis/track_emphasis.h"
#include "base/byte_order.h"
#include "base/vector_clones.h"

namespace veska {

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

int64_t startOffsetSamples(double firstFrameTime, int32_t hop, double firstFactor)
{
    const double offset = std::floor(firstFrameTime * double(hop) * firstFactor + 0.5);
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

// The oscillators keep their phase in fixed point, a whole turn being 2^64: the wrap-around of the
// integer additions is the reduction to one turn, exact and free, and the top 32 bits are the phase
// to 2^-32 of a turn, finer than a float cosine can use.
typedef uint64_t TurnChains __attribute__((vector_size(4 * sizeof(uint64_t))));
typedef uint32_t Turns8 __attribute__((vector_size(8 * sizeof(uint32_t))));
typedef int32_t SignedTurns8 __attribute__((vector_size(8 * sizeof(int32_t))));
typedef float Floats8 __attribute__((vector_size(8 * sizeof(float))));

// turns modulo 1 as a fraction of 2^64, taken from the nearest whole turn so that a small value
// (the higher coefficients of the phase) keeps all its digits. A phase that is not a number (a
// damaged file's frequency) becomes 0 rather than undefined.
static uint64_t fixedTurns(double turns)
{
    constexpr double kHalfTurn = 9223372036854775808.0;  // 2^63
    const double scaled = (turns - std::rint(turns)) * (2 * kHalfTurn);
    if (std::fabs(scaled) < kHalfTurn) return uint64_t(int64_t(scaled));
    return std::isnan(scaled) ? 0 : uint64_t(1) << 63;
}

// The cosines of the next eight samples' phases: the top halves of the fixed-point turns of four
// chains of forward differences, each stepping four samples, stepped twice. cos 2πu = sin 2π(1/4 − |u|),
// whose argument lies within a quarter turn of 0, where an odd polynomial of degree 9 is within
// 3.4e-9 of the sine; the float rounding (about 1.5e-7 of the amplitude) is what is left, below a
// hundredth of a 16-bit step at full scale.
// (By reference: vectors passed by value would change the portable build's calling convention.)
[[gnu::always_inline]] static inline void nextCosines(TurnChains &value, TurnChains &d1, TurnChains &d2,
                                                     const TurnChains &d3, Floats8 &cosine)
{
    const TurnChains first = value;
    value += d1;
    d1 += d2;
    d2 += d3;
    const TurnChains second = value;
    value += d1;
    d1 += d2;
    d2 += d3;
    const Turns8 top = __builtin_shufflevector(Turns8(first), Turns8(second), 1, 3, 5, 7, 9, 11, 13, 15);
    const Turns8 sign = Turns8(SignedTurns8(top) >> 31);
    const Turns8 magnitude = (top ^ sign) - sign;  // the half turn itself stays 2^31, read unsigned
    const SignedTurns8 quarterLess = SignedTurns8(0x40000000u - magnitude);
    const Floats8 x = __builtin_convertvector(quarterLess, Floats8) * float(kTwoPi / 4294967296.0);
    const Floats8 z = x * x;
    Floats8 p = z * 2.59048850071804225936e-06f - 0.000198008977629079875942f;
    p = p * z + 0.00833289982335412276044f;
    p = p * z - 0.166666476346399032823f;
    p = p * z + 0.999999976589882500107f;
    cosine = p * x;
}

// A segment's cubic phase (radians at sample n: psi0 + c1 n + c2 n^2 + c3 n^3) and linear amplitude
// (a0 + ampStep n) over sampleCount samples, not 0. False when a peak is damaged (not finite).
struct SegmentShape {
    double psi0, c1, c2, c3, a0, ampStep;
};

[[gnu::always_inline]] static inline bool segmentShape(const SynthPeak &p, const SynthPeak &c, int32_t hop,
                                                       double sampleRateHz, size_t sampleCount, SegmentShape &shape)
{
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

    shape.psi0 = p.runningPhase;
    shape.c1 = w0 / sr;
    shape.c2 = alpha / fac;
    shape.c3 = beta / (fac * fac);
    shape.a0 = a0;
    shape.ampStep = (a1 - a0) / (ts * fac);
    return std::isfinite(shape.psi0 + shape.c1 + shape.c2 + shape.c3 + shape.a0 + shape.ampStep);
}

// The phase at the segment's end, kept reduced: a long track's phase grows into the millions of
// radians, where a float's step is a sizeable fraction of a radian and every frame boundary would click.
[[gnu::always_inline]] static inline float segmentEndPhase(const SegmentShape &s, size_t sampleCount)
{
    const double k = double(sampleCount);
    return float(reducedPhase(s.psi0 + s.c1 * k + s.c2 * k * k + s.c3 * k * k * k));
}

// Nearly all of trackosc2's time goes here. Where the processor has AVX2 and fused multiply-add the
// eight oscillator lanes run in one instruction each; elsewhere the portable build runs the same
// arithmetic in halves. Adds the segment's samples to acc; false (and nothing added) when a peak is
// damaged (a frequency, phase or amplitude that is not a finite number): its samples would not be
// numbers either. sampleCount is not 0.
[[gnu::always_inline]] static inline bool addSegmentSamples(const SynthPeak &p, const SynthPeak &c, int32_t hop,
                                                            double sampleRateHz, size_t sampleCount, float *acc,
                                                            SegmentShape &shape)
{
    if (!segmentShape(p, c, hop, sampleRateHz, sampleCount, shape)) return false;
    const double psi0 = shape.psi0, c1 = shape.c1, c2 = shape.c2, c3 = shape.c3, a0 = shape.a0;
    const double ampStep = shape.ampStep;

    // The phase in turns by forward differences in fixed point, exact integer sums mod 1: first
    // the steps of one sample, then four chains, each stepping four samples, as one vector, two
    // steps to a block of eight. Only the coefficients are rounded (beyond their doubles, to 2^-64 of
    // a turn), so after n samples the phase is off by n^3 / 6 of that at most: nothing, even over a
    // frame stretched a hundredfold.
    uint64_t step1[4] = {fixedTurns(psi0 / kTwoPi), 0, 0, 0};
    {
        const uint64_t q1 = fixedTurns(c1 / kTwoPi), q2 = fixedTurns(c2 / kTwoPi), q3 = fixedTurns(c3 / kTwoPi);
        step1[1] = q1 + q2 + q3;
        step1[2] = 2 * q2 + 6 * q3;
        step1[3] = 6 * q3;
    }
    uint64_t start12[12];
    for (uint64_t &turns : start12) {
        turns = step1[0];
        step1[0] += step1[1];
        step1[1] += step1[2];
        step1[2] += step1[3];
    }
    TurnChains value, d1, d2;
    for (int j = 0; j < 4; ++j) {
        value[j] = start12[j];
        d1[j] = start12[j + 4] - start12[j];
        d2[j] = start12[j + 8] - 2 * start12[j + 4] + start12[j];
    }
    const uint64_t d3Turns = step1[3] << 6;  // 4^3
    const TurnChains d3 = {d3Turns, d3Turns, d3Turns, d3Turns};

    // The amplitude ramp is taken from its value at the start of each block, so the sample index
    // within a block stays an exact float however long the segment.
    constexpr size_t kBlock = 4096;
    constexpr int kLanes = 8;
    const float step = float(ampStep);
    for (size_t start = 0; start < sampleCount; start += kBlock) {
        const size_t count = std::min(sampleCount - start, kBlock);
        const float base = float(a0 + double(start) * ampStep);
        Floats8 index = {0, 1, 2, 3, 4, 5, 6, 7};
        float *out = acc + start;
        size_t i = 0;
        for (; count - i >= size_t(kLanes); i += kLanes) {
            Floats8 cosine, sum;
            nextCosines(value, d1, d2, d3, cosine);
            std::memcpy(&sum, out + i, sizeof sum);
            sum += (index * step + base) * cosine;
            std::memcpy(out + i, &sum, sizeof sum);
            index += float(kLanes);
        }
        if (i < count) {
            Floats8 cosine;
            nextCosines(value, d1, d2, d3, cosine);
            const Floats8 sample = (index * step + base) * cosine;
            for (size_t k = 0; k < count - i; ++k) out[i + k] += sample[k];
        }
    }
    return true;
}

VESKA_FMA_CLONES
void addOscillatorSegment(const SynthPeak &p, SynthPeak &c, int32_t hop, double sampleRateHz, size_t sampleCount,
                          float *acc)
{
    if (sampleCount == 0) {
        // A frame squeezed to no samples lets no time pass: the phase does not advance.
        c.runningPhase = p.runningPhase;
        return;
    }
    // A damaged segment is left out, and the track goes on from the next peak's own phase, as
    // after a birth.
    SegmentShape shape;
    if (addSegmentSamples(p, c, hop, sampleRateHz, sampleCount, acc, shape))
        c.runningPhase = segmentEndPhase(shape, sampleCount);
}

// A frame's segments into acc, cleared first; where to is not const, its running phases are set to
// the segments' ends as well.
template <typename ToPeak>
[[gnu::always_inline]] static inline void frameSegments(const SynthPeak *from, size_t fromCount, ToPeak *to,
                                                        size_t toCount, int32_t hop, double sampleRateHz,
                                                        size_t sampleCount, float *acc)
{
    constexpr bool setsPhases = !std::is_const_v<ToPeak>;
    if (sampleCount != 0) std::memset(acc, 0, sampleCount * sizeof(float));
    for (size_t i = 0; i < fromCount; ++i) {
        const SynthPeak &p = from[i];
        if (p.target < 0 || size_t(p.target) >= toCount) continue;
        ToPeak &c = to[size_t(p.target)];
        if (p.amp == 0 && c.amp == 0) continue;
        SegmentShape shape;
        if (sampleCount == 0) {
            if constexpr (setsPhases) c.runningPhase = p.runningPhase;
        } else if (addSegmentSamples(p, c, hop, sampleRateHz, sampleCount, acc, shape)) {
            if constexpr (setsPhases) c.runningPhase = segmentEndPhase(shape, sampleCount);
        }
    }
}

VESKA_FMA_CLONES
void synthesizeFrameSamples(const SynthPeak *from, size_t fromCount, const SynthPeak *to, size_t toCount, int32_t hop,
                            double sampleRateHz, size_t sampleCount, float *acc)
{
    frameSegments(from, fromCount, to, toCount, hop, sampleRateHz, sampleCount, acc);
}

[[gnu::always_inline]] static inline void advancePhases(const std::vector<SynthPeak> &from, std::vector<SynthPeak> &to,
                                                        int32_t hop, double sampleRateHz, size_t sampleCount)
{
    for (const SynthPeak &p : from) {
        if (p.target < 0 || size_t(p.target) >= to.size()) continue;
        SynthPeak &c = to[size_t(p.target)];
        if (p.amp == 0 && c.amp == 0) continue;
        SegmentShape shape;
        if (sampleCount == 0)
            c.runningPhase = p.runningPhase;
        else if (segmentShape(p, c, hop, sampleRateHz, sampleCount, shape))
            c.runningPhase = segmentEndPhase(shape, sampleCount);
    }
}

void advanceSegmentPhases(const std::vector<SynthPeak> &from, std::vector<SynthPeak> &to, int32_t hop,
                          double sampleRateHz, size_t sampleCount)
{
    advancePhases(from, to, hop, sampleRateHz, sampleCount);
}

void segmentPhaseSteps(const SynthPeak *from, size_t fromCount, const SynthPeak *to, size_t toCount, int32_t hop,
                       double sampleRateHz, size_t sampleCount, SegmentPhaseSteps *steps)
{
    const double k = double(sampleCount);
    for (size_t i = 0; i < fromCount; ++i) {
        SegmentPhaseSteps &s = steps[i];
        s = SegmentPhaseSteps{};
        const SynthPeak &p = from[i];
        if (p.target < 0 || size_t(p.target) >= toCount) continue;
        const SynthPeak &c = to[size_t(p.target)];
        if (p.amp == 0 && c.amp == 0) continue;
        s.target = p.target;
        if (sampleCount == 0) {
            s.kind = SegmentPhaseSteps::Hold;
            continue;
        }
        SegmentShape shape;
        segmentShape(p, c, hop, sampleRateHz, sampleCount, shape);
        // segmentShape's check adds the start phase to the coefficients; made from floats they are
        // far too small for the sum to overflow, so it fails exactly when one of them, or the start
        // phase, is not finite.
        const bool isFinite = std::isfinite(shape.c1) && std::isfinite(shape.c2) && std::isfinite(shape.c3) &&
                              std::isfinite(shape.a0) && std::isfinite(shape.ampStep);
        s.kind = isFinite ? SegmentPhaseSteps::Advance : SegmentPhaseSteps::Damaged;
        // Grouped as segmentEndPhase's sum groups them.
        s.t1 = shape.c1 * k;
        s.t2 = shape.c2 * k * k;
        s.t3 = shape.c3 * k * k * k;
    }
}

void applySegmentPhaseSteps(const SynthPeak *from, size_t fromCount, const SegmentPhaseSteps *steps, SynthPeak *to)
{
    for (size_t i = 0; i < fromCount; ++i) {
        const SegmentPhaseSteps &s = steps[i];
        if (s.kind == SegmentPhaseSteps::None || s.kind == SegmentPhaseSteps::Damaged) continue;
        SynthPeak &c = to[size_t(s.target)];
        const double psi0 = from[i].runningPhase;
        if (s.kind == SegmentPhaseSteps::Hold)
            c.runningPhase = from[i].runningPhase;
        else if (std::isfinite(psi0))
            c.runningPhase = float(reducedPhase(psi0 + s.t1 + s.t2 + s.t3));
    }
}

// Compiled as the oscillators are, so that the phases round as theirs do on this processor.
VESKA_FMA_CLONES
void advanceOscillatorPhases(const std::vector<SynthPeak> &from, std::vector<SynthPeak> &to, int32_t hop,
                             double sampleRateHz, size_t sampleCount)
{
    advancePhases(from, to, hop, sampleRateHz, sampleCount);
}

VESKA_FMA_CLONES
void synthesizeFrame(const std::vector<SynthPeak> &from, std::vector<SynthPeak> &to, int32_t hop,
                     double sampleRateHz, size_t sampleCount, float *acc)
{
    frameSegments(from.data(), from.size(), to.data(), to.size(), hop, sampleRateHz, sampleCount, acc);
}

int16_t int16OutputSample(float acc, float ampfac, OutputState &state)
{
    const float y = deEmphasisStep(acc, state.deemphasis);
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
    const float y = deEmphasisStep(acc, state.deemphasis);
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

namespace {

// The 16-bit conversion eight samples at a time. The de-emphasis is a recurrence, each output
// feeding the next, so it runs sample after sample, its latency the conversion's cost; the scaling,
// the maximum, the clips and the rounding depend on the sample alone and go over the eight in
// lanes, each lane keeping its own maximum and count, beside the recurrence of the next eight. A
// maximum is the same whatever the order it is taken in (a NaN never takes its place), so the
// figures are those of the samples one by one.
constexpr size_t kConvertLanes = 8;

// int16OutputSample's value for z = ampfac × y, without a branch.
inline int16_t roundedSample(float z, int32_t &clips)
{
    const bool high = z > 32767.0f, low = z < -32768.0f;
    clips += int32_t(high) + int32_t(low);
    const float held = high ? 32767.0f : low ? -32768.0f : z == z ? z : 0.0f;
    const int32_t rounded = int32_t(held + 0.5f);
    return int16_t(low ? -32768 : rounded);
}

// previous: the de-emphasis's output before acc[0], and after the last on return.
VESKA_VECTOR_CLONES
void int16Samples(const float *acc, size_t count, float ampfac, float &previous, OutputState &state, int16_t *out)
{
    float maxima[kConvertLanes];
    int32_t clips[kConvertLanes] = {};
    for (float &m : maxima) m = state.maxAbs;
    float y = previous;
    size_t n = 0;
    for (; n + kConvertLanes <= count; n += kConvertLanes) {
        float ys[kConvertLanes];
        for (size_t lane = 0; lane < kConvertLanes; ++lane) {
            y = deEmphasisStep(acc[n + lane], y);
            ys[lane] = y;
        }
        for (size_t lane = 0; lane < kConvertLanes; ++lane) {
            const float z = ampfac * ys[lane];
            const float magnitude = std::fabs(z);
            maxima[lane] = magnitude > maxima[lane] ? magnitude : maxima[lane];
            out[n + lane] = roundedSample(z, clips[lane]);
        }
    }
    for (; n < count; ++n) {
        y = deEmphasisStep(acc[n], y);
        const float z = ampfac * y;
        if (std::fabs(z) > maxima[0]) maxima[0] = std::fabs(z);
        out[n] = roundedSample(z, clips[0]);
    }
    previous = y;
    for (size_t lane = 0; lane < kConvertLanes; ++lane) {
        if (maxima[lane] > state.maxAbs) state.maxAbs = maxima[lane];
        state.clipped += clips[lane];
    }
}

}  // namespace

size_t int16OutputSamples(const float *acc, size_t count, size_t skip, float ampfac, bool swap, OutputState &state,
                          int16_t *out)
{
    skip = std::min(skip, count);
    // The samples before skip run the de-emphasis on and no more.
    float previous = state.deemphasis;
    for (size_t n = 0; n < skip; ++n) previous = deEmphasisStep(acc[n], previous);
    int16Samples(acc + skip, count - skip, ampfac, previous, state, out);
    state.deemphasis = previous;
    if (swap)
        for (size_t n = 0; n < count - skip; ++n) swapBytes2(&out[n]);
    return count - skip;
}

size_t floatOutputSamples(const float *acc, size_t count, size_t skip, bool waveScale, bool swap, OutputState &state,
                          float *out)
{
    return convertOutputSamples(count, skip, swap, state, out,
                                [&](size_t n) { return floatOutputSample(acc[n], waveScale, state); });
}

}  // namespace veska
