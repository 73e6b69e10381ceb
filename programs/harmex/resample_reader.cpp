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
    for (int i = 0; i < whole; i++)
        r.window[start + i] = convertSample(stored + size_t(i) * width, input.encoding, input.swap, input.scaleFloat);
    if (bytes < wanted)
        r.afterBlock = bytes % width != 0 ? SampleRead::Partial : SampleRead::End;
    return whole;
}

// Reads the next input sample when none is converted ahead: with the results of reading one at a
// time. Whole: it is at window[newest]. Partial: the newest slot keeps the sample it held, the one
// 40 back (its ring slot was the oldest one's); the next read reports the end. End: nothing moves.
static SampleRead readSlow(ResampleReader &r, SoundInput &input)
{
    if (r.afterBlock == SampleRead::Whole) {
        std::memmove(r.window, r.window + r.newest + 1 - kSincTaps, kSincTaps * sizeof r.window[0]);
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

// One value at fractional position phase from the 40 samples ending at window[newest].
static inline float interpolate(const ResampleReader &r, int newest, double phase)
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
    const double *h = r.window + newest + 1 - kSincTaps;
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

VESKA_VECTOR_CLONES
int resampleRead(ResampleReader &r, SoundInput &input, float *dest, size_t count, size_t *deliveredCount)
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
            dest[delivered++] = interpolate(r, newest, phase);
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
