#include "programs/harmex/resample_reader.h"

#include "dsp/fft.h"  // VESKA_VECTOR_CLONES

#include <cmath>
#include <cstring>
#include <numbers>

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

static void storeNewest(ResampleReader &r, double sample)
{
    const int slot = r.pos == 0 ? kSincTaps - 1 : r.pos - 1;
    r.history[slot] = sample;
    r.history[slot + kSincTaps] = sample;
}

// Refills the block from the buffered reader. A short read ends the input: the whole samples it
// brought are handed out first, then the piece of one if there is a piece, then the end.
static void readBlock(ResampleReader &r, SoundInput &input)
{
    const size_t width = sampleBytes(input.encoding);
    const bool scale = scalesFloatInput(input.variant, input.kind);
    unsigned char stored[kResampleBlockSamples * 4];
    const size_t wanted = kResampleBlockSamples * width;
    const ssize_t got = readerRead(input.reader, stored, wanted);
    const size_t bytes = got > 0 ? size_t(got) : 0;
    const int whole = int(bytes / width);
    for (int i = 0; i < whole; i++)
        r.block[i] = convertSample(stored + size_t(i) * width, input.encoding, input.swap, scale);
    r.blockCount = whole;
    r.blockNext = 0;
    if (bytes < wanted)
        r.afterBlock = bytes % width != 0 ? SampleRead::Partial : SampleRead::End;
}

// The next input sample, as readConvertedSample would deliver it reading one at a time.
static SampleRead nextSample(ResampleReader &r, SoundInput &input, float *value)
{
    if (r.blockNext == r.blockCount) {
        if (r.afterBlock != SampleRead::Whole) {
            const SampleRead last = r.afterBlock;
            r.afterBlock = SampleRead::End;
            return last;
        }
        readBlock(r, input);
        if (r.blockCount == 0)
            return nextSample(r, input, value);
    }
    *value = r.block[r.blockNext++];
    return SampleRead::Whole;
}

// The first 20 samples go into slots 20..39; samples the input does not have (a partial one
// included) stay 0.
static void prime(ResampleReader &r, SoundInput &input)
{
    for (int slot = kSincTaps / 2; slot < kSincTaps; slot++) {
        float value = 0.0f;
        if (nextSample(r, input, &value) != SampleRead::Whole)
            break;
        r.history[slot] = value;
        r.history[slot + kSincTaps] = value;
    }
    r.pos = 0;
    r.phase = 0.0;
    r.pending = 0;
    r.primed = true;
}

// Four doubles: one AVX register, or two SSE2 ones. The order of the additions is part of the values
// harmex writes, so keep it: lane i sums the products of the taps j = i mod 4 in turn, and the lanes
// are added as (0 + 2) + (1 + 3).
typedef double Doubles4 __attribute__((vector_size(32)));

static inline void load4(const double *p, Doubles4 &v)
{
    std::memcpy(&v, p, sizeof v);
}

static inline double laneSum(const Doubles4 &v)
{
    return (v[0] + v[2]) + (v[1] + v[3]);
}

static inline float interpolate(const ResampleReader &r)
{
    const double x = kSincStepsPerSample * r.phase;
    int offset = static_cast<int>(x);
    double f = x - offset;
    if (offset >= kSincStepsPerSample) {  // phase just below 1 can round 50 x phase up to 50
        offset = kSincStepsPerSample - 1;
        f = 1.0;
    }
    const double *base = r.base[offset];
    const double *slope = r.slope[offset];
    const double *h = r.history + r.pos;
    Doubles4 b = {0, 0, 0, 0}, s = {0, 0, 0, 0};
    for (int j = 0; j < kSincTaps; j += 4) {
        Doubles4 hj, bj, sj;
        load4(h + j, hj);
        load4(base + j, bj);
        load4(slope + j, sj);
        b += bj * hj;
        s += sj * hj;
    }
    return static_cast<float>(laneSum(b) + f * laneSum(s));
}

VESKA_VECTOR_CLONES
int resampleRead(ResampleReader &r, SoundInput &input, float *dest, size_t count)
{
    if (!r.primed)
        prime(r, input);
    if (count == 0)
        return 0;
    size_t delivered = 0;
    for (;;) {
        while (r.pending == 0) {
            dest[delivered++] = interpolate(r);
            const double p = r.phase + r.step;
            const double whole = std::floor(p);
            r.pending = static_cast<long>(whole);
            r.phase = p - whole;
            // The samples this value calls for are read at the start of the next call.
            if (delivered == count)
                return 0;
        }
        while (r.pending > 0) {
            r.pos = r.pos == kSincTaps - 1 ? 0 : r.pos + 1;
            float value = 0.0f;
            const SampleRead got = nextSample(r, input, &value);
            if (got == SampleRead::End)
                return -1;
            if (got == SampleRead::Partial) {
                // The slot keeps the sample it held; the next read reports the end.
                r.pending = 0;
                break;
            }
            storeNewest(r, value);
            r.pending--;
        }
    }
}
