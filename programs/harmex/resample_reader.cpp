// SPDX-License-Identifier: GPL-3.0-or-later
#include "programs/harmex/resample_reader.h"

#include "base/vector_clones.h"

#include <cmath>
#include <cstring>
#include <numbers>

using namespace veska;

void buildSincTable(double table[kSincTableSize])
{
    constexpr int centre = kSincTableSize / 2;
    for (int i = 0; i < centre; i++) {
        const double a = std::numbers::pi * (centre - i) / kSincStepsPerSample;
        table[i] = std::sin(a) / a * (0.54 - 0.46 * std::cos(std::numbers::pi * i / centre));
        table[kSincTableSize - 1 - i] = table[i];
    }
    table[centre] = 1.0;
}

ResampleReader makeResampleReader(float interpFactor)
{
    ResampleReader r;
    r.step = 1.0 / static_cast<double>(interpFactor);
    double table[kSincTableSize];
    buildSincTable(table);
    for (int o = 0; o < kSincStepsPerSample; o++) {
        for (int j = 0; j < kSincTaps; j++) {
            // The newest sample (j = 39) takes the point nearest the table's start.
            const int x = o + kSincStepsPerSample * (kSincTaps - 1 - j);
            r.base[o][j] = table[x];
            r.slope[o][j] = table[x + 1] - table[x];
        }
    }
    return r;
}

// Converts up to one block of samples into window[start ..]; returns how many whole samples came.
// A short read ends the input: after them comes the piece of a sample if there is a piece, then the
// end.
static int convertBlock(ResampleReader &r, SoundInput &input, int start)
{
    const size_t width = sampleBytes(input.encoding);
    unsigned char stored[kResampleBlockSamples * 4];
    const size_t wanted = kResampleBlockSamples * width;
    const ssize_t got = readSoundBytes(input, stored, wanted);
    const size_t bytes = got > 0 ? size_t(got) : 0;
    const int whole = int(bytes / width);
    convertSamples(stored, size_t(whole), input.encoding, input.swap, input.scaleFloat, r.window + start);
    if (bytes < wanted)
        r.afterBlock = bytes % width != 0 ? SampleRead::Partial : SampleRead::End;
    return whole;
}

// Keeps the samples up to window[upTo] in the plan; those before them are there already.
static void keepSamples(ResampleReader &r, int upTo)
{
    std::vector<double> &kept = r.plan->samples;
    const int64_t end = r.plan->first + int64_t(kept.size());
    const int64_t last = r.origin + upTo;
    if (end <= last)
        kept.insert(kept.end(), r.window + (end - r.origin), r.window + upTo + 1);
}

// Reads the next input sample when none is converted ahead: with the results of reading one at a
// time. Whole: it is at window[newest]. Partial: the newest slot keeps the sample it held, the one
// 40 back (its ring slot was the oldest one's); the next read reports the end. End: nothing moves.
static SampleRead readSlow(ResampleReader &r, SoundInput &input)
{
    if (r.afterBlock == SampleRead::Whole) {
        // The samples before the last 40 are about to go: a plan keeps them first.
        if (r.plan)
            keepSamples(r, r.newest);
        std::memmove(r.window, r.window + r.newest + 1 - kSincTaps, kSincTaps * sizeof r.window[0]);
        r.origin += r.newest + 1 - kSincTaps;
        r.newest = kSincTaps - 1;
        r.filled = kSincTaps + convertBlock(r, input, kSincTaps);
        if (r.filled > kSincTaps) {
            r.newest++;
            return SampleRead::Whole;
        }
    }
    const SampleRead last = r.afterBlock;
    r.afterBlock = SampleRead::End;
    if (last == SampleRead::Partial) {
        r.newest++;
        r.window[r.newest] = r.window[r.newest - kSincTaps];
        r.filled = r.newest + 1;
    }
    return last;
}

// The first 20 samples follow 20 silent ones; samples the input does not have (a partial one
// included) stay 0.
static void prime(ResampleReader &r, SoundInput &input)
{
    constexpr int half = kSincTaps / 2;
    const int got = convertBlock(r, input, half);
    r.newest = kSincTaps - 1;
    if (got >= half) {
        r.filled = half + got;
    } else {
        for (int i = half + got; i < kSincTaps; i++)
            r.window[i] = 0.0;
        r.filled = kSincTaps;
        // The first 20 reads took the piece of a sample or met the end: what follows is the end.
        r.afterBlock = SampleRead::End;
    }
    r.phase = 0.0;
    r.pending = 0;
    r.primed = true;
}

// Four doubles: one AVX register, or two SSE2 ones. The order of the additions is part of the values
// harmex writes, so keep it: lane i sums the products of the taps j = i mod 4 in turn, and the lanes
// are added as (0 + 2) + (1 + 3).
typedef double Doubles4 __attribute__((vector_size(32)));
typedef double Doubles2 __attribute__((vector_size(16)));

static inline void load4(const double *p, Doubles4 &v)
{
    std::memcpy(&v, p, sizeof v);
}

// One value at fractional position phase from the 40 samples h[0..39], oldest first.
static inline float interpolate(const ResampleReader &r, const double *h, double phase)
{
    const double x = kSincStepsPerSample * phase;
    int offset = static_cast<int>(x);
    double f = x - offset;
    if (offset >= kSincStepsPerSample) {  // phase just below 1 can round 50 x phase up to 50
        offset = kSincStepsPerSample - 1;
        f = 1.0;
    }
    const double *base = r.base[offset];
    const double *slope = r.slope[offset];
    Doubles4 b = {0, 0, 0, 0}, s = {0, 0, 0, 0};
    for (int j = 0; j < kSincTaps; j += 4) {
        Doubles4 hj, bj, sj;
        load4(h + j, hj);
        load4(base + j, bj);
        load4(slope + j, sj);
        b += bj * hj;
        s += sj * hj;
    }
    // Both sums at once: (b0 + b2, s0 + s2) + (b1 + b3, s1 + s3).
    const Doubles2 b02 = __builtin_shufflevector(b, b, 0, 1) + __builtin_shufflevector(b, b, 2, 3);
    const Doubles2 s02 = __builtin_shufflevector(s, s, 0, 1) + __builtin_shufflevector(s, s, 2, 3);
    const Doubles2 sums = __builtin_shufflevector(b02, s02, 0, 2) + __builtin_shufflevector(b02, s02, 1, 3);
    return static_cast<float>(sums[0] + f * sums[1]);
}

// The reading of resampleRead, each value handed to emit(newest, phase) where it is due.
template <class Emit>
[[gnu::always_inline]] static inline int stepValues(ResampleReader &r, SoundInput &input, size_t count,
                                                    size_t *deliveredCount, Emit emit)
{
    if (deliveredCount)
        *deliveredCount = 0;
    if (!r.primed)
        prime(r, input);
    if (count == 0)
        return 0;
    // The position in locals while values are made, back into r at every return.
    double phase = r.phase;
    long pending = r.pending;
    int newest = r.newest;
    const double step = r.step;
    int status = 0;
    size_t delivered = 0;
    for (;;) {
        // The samples converted ahead, as many as the next value calls for.
        const long ahead = r.filled - 1 - newest;
        const long taken = pending < ahead ? pending : ahead;
        newest += int(taken);
        pending -= taken;
        if (pending == 0) {
            emit(newest, phase, delivered++);
            const double p = phase + step;
            const double whole = std::floor(p);
            pending = static_cast<long>(whole);
            phase = p - whole;
            // The samples this value calls for are read at the start of the next call.
            if (delivered == count)
                break;
            continue;
        }
        // None of them is converted yet: the file, one sample at a time.
        r.newest = newest;
        const SampleRead got = readSlow(r, input);
        newest = r.newest;
        if (got == SampleRead::End) {
            status = -1;
            break;
        }
        if (got == SampleRead::Partial)
            pending = 0;
        else
            pending--;
    }
    r.phase = phase;
    r.pending = pending;
    r.newest = newest;
    if (deliveredCount)
        *deliveredCount = delivered;
    return status;
}

VESKA_VECTOR_CLONES
int resampleRead(ResampleReader &r, SoundInput &input, float *dest, size_t count, size_t *deliveredCount)
{
    return stepValues(r, input, count, deliveredCount, [&](int newest, double phase, size_t at) {
        dest[at] = interpolate(r, r.window + newest + 1 - kSincTaps, phase);
    });
}

// The samples go into the plan only when they would leave the window, and at the end of the call.
VESKA_VECTOR_CLONES
int planResampledValues(ResampleReader &r, SoundInput &input, ResamplePlan &plan, size_t count,
                        size_t *deliveredCount)
{
    if (plan.newest.size() < plan.count + count) {
        plan.newest.resize(plan.count + count);
        plan.phases.resize(plan.count + count);
    }
    uint32_t *newestOf = plan.newest.data() + plan.count;
    double *phaseOf = plan.phases.data() + plan.count;
    r.plan = &plan;
    size_t delivered = 0;
    const int status = stepValues(r, input, count, &delivered, [&](int newest, double phase, size_t at) {
        newestOf[at] = uint32_t(r.origin - plan.first + newest);
        phaseOf[at] = phase;
    });
    keepSamples(r, r.newest);
    r.plan = nullptr;
    plan.count += delivered;
    if (deliveredCount)
        *deliveredCount = delivered;
    return status;
}

void carryPlan(const ResamplePlan &from, size_t values, ResamplePlan &to)
{
    const size_t count = from.count;
    if (values > count)
        values = count;
    // Later values reach back no further than the last one made.
    size_t keepFrom = 0;
    if (count > 0) {
        const uint32_t oldestNeeded = values > 0 ? from.newest[count - values] : from.newest[count - 1];
        keepFrom = oldestNeeded + 1 >= uint32_t(kSincTaps) ? oldestNeeded + 1 - kSincTaps : 0;
    }
    to.first = from.first + int64_t(keepFrom);
    to.samples.assign(from.samples.begin() + long(keepFrom), from.samples.end());
    if (to.newest.size() < values) {
        to.newest.resize(values);
        to.phases.resize(values);
    }
    for (size_t v = 0; v < values; ++v) {
        to.newest[v] = uint32_t(from.newest[count - values + v] - keepFrom);
        to.phases[v] = from.phases[count - values + v];
    }
    to.count = values;
}

VESKA_VECTOR_CLONES
void makePlannedValues(const ResampleReader &r, const ResamplePlan &plan, size_t begin, size_t end, float *dest)
{
    for (size_t v = begin; v < end; ++v)
        dest[v - begin] = interpolate(r, plan.samples.data() + plan.newest[v] + 1 - kSincTaps, plan.phases[v]);
}
