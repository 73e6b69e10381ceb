#include "programs/harmex/resample_reader.h"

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

// Two doubles side by side: the dot products below run on pairs, which every x86-64 and AArch64
// processor does in one instruction.
typedef double DoublePair __attribute__((vector_size(16)));

static DoublePair loadPair(const double *p)
{
    DoublePair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

static float interpolate(const ResampleReader &r)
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
    DoublePair b0 = {0, 0}, b1 = {0, 0}, s0 = {0, 0}, s1 = {0, 0};
    for (int j = 0; j < kSincTaps; j += 4) {
        const DoublePair h0 = loadPair(h + j), h1 = loadPair(h + j + 2);
        b0 += loadPair(base + j) * h0;
        b1 += loadPair(base + j + 2) * h1;
        s0 += loadPair(slope + j) * h0;
        s1 += loadPair(slope + j + 2) * h1;
    }
    const DoublePair b = b0 + b1, s = s0 + s1;
    return static_cast<float>((b[0] + b[1]) + f * (s[0] + s[1]));
}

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
