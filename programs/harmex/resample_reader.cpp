// SPDX-License-Identifier: GPL-3.0-or-later
#include "programs/harmex/resample_reader.h"

#include "base/vector_clones.h"

#include <algorithm>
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
    // Steps from 1/2 to 2, the factors harmex derives: the step is then a whole number of its last
    // bit, 2^-53 or 2^-52, and so is every phase of the chain from 0.
    if (r.step >= 0.5 && r.step < 2.0) {
        r.unitShift = r.step < 1.0 ? 53 : 52;
        r.stepUnits = uint64_t(std::ldexp(r.step, r.unitShift));
    }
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

// The table points one value at fractional position phase takes, and where it lies between them.
struct SincWeights {
    const double *base;
    const double *slope;
    double f;
};

static inline SincWeights weightsAt(const ResampleReader &r, double phase)
{
    const double x = kSincStepsPerSample * phase;
    int offset = static_cast<int>(x);
    double f = x - offset;
    if (offset >= kSincStepsPerSample) {  // phase just below 1 can round 50 x phase up to 50
        offset = kSincStepsPerSample - 1;
        f = 1.0;
    }
    return SincWeights{r.base[offset], r.slope[offset], f};
}

// Both sums at once: (b0 + b2, s0 + s2) + (b1 + b3, s1 + s3), then base + f x slope.
static inline float sumWeighted(const Doubles4 &b, const Doubles4 &s, double f)
{
    const Doubles2 b02 = __builtin_shufflevector(b, b, 0, 1) + __builtin_shufflevector(b, b, 2, 3);
    const Doubles2 s02 = __builtin_shufflevector(s, s, 0, 1) + __builtin_shufflevector(s, s, 2, 3);
    const Doubles2 sums = __builtin_shufflevector(b02, s02, 0, 2) + __builtin_shufflevector(b02, s02, 1, 3);
    return static_cast<float>(sums[0] + f * sums[1]);
}

// One value at fractional position phase from the 40 samples h[0..39], oldest first.
static inline float interpolate(const ResampleReader &r, const double *h, double phase)
{
    const SincWeights w = weightsAt(r, phase);
    Doubles4 b = {0, 0, 0, 0}, s = {0, 0, 0, 0};
    for (int j = 0; j < kSincTaps; j += 4) {
        Doubles4 hj, bj, sj;
        load4(h + j, hj);
        load4(w.base + j, bj);
        load4(w.slope + j, sj);
        b += bj * hj;
        s += sj * hj;
    }
    return sumWeighted(b, s, w.f);
}

// interpolate on four values side by side, each summed in its own order: one value's sums are a
// chain of ten additions, and four of them keep the adders busy.
constexpr int kValuesSideBySide = 4;

[[gnu::always_inline]] static inline void interpolateSideBySide(const ResampleReader &r,
                                                                const double *const h[kValuesSideBySide],
                                                                const double phase[kValuesSideBySide], float *dest)
{
    SincWeights w[kValuesSideBySide];
    Doubles4 b[kValuesSideBySide], s[kValuesSideBySide];
    for (int k = 0; k < kValuesSideBySide; k++) {
        w[k] = weightsAt(r, phase[k]);
        b[k] = Doubles4{0, 0, 0, 0};
        s[k] = Doubles4{0, 0, 0, 0};
    }
    for (int j = 0; j < kSincTaps; j += 4) {
        for (int k = 0; k < kValuesSideBySide; k++) {
            Doubles4 hj, bj, sj;
            load4(h[k] + j, hj);
            load4(w[k].base + j, bj);
            load4(w[k].slope + j, sj);
            b[k] += bj * hj;
            s[k] += sj * hj;
        }
    }
    for (int k = 0; k < kValuesSideBySide; k++)
        dest[k] = sumWeighted(b[k], s[k], w[k].f);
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
            dest[delivered++] = interpolate(r, r.window + newest + 1 - kSincTaps, phase);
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

// The chain from one value's place to the next's: the phase moves on by the step, and its whole part
// moves the newest sample on. Two forms of the one chain, to the bit: on doubles, and on integers.
namespace {

struct DoubleChain {
    double step = 0, phase = 0;
    [[gnu::always_inline]] int64_t next()
    {
        const double p = phase + step;
        const double whole = std::floor(p);
        phase = p - whole;
        return static_cast<int64_t>(whole);
    }
    [[gnu::always_inline]] double value() const { return phase; }
};

// The phase as a whole number of units, 2^-53 below a step of 1 and 2^-52 from 1 to 2: the step is
// then 2^52 units or more, and a phase plus the step lies between that and 2^54 units. Below 2^53
// units the double sum holds every unit, so it is exact; from 2^53 up it holds every second one, so
// an odd sum lies halfway and goes to its even neighbour, the multiple of 4. The whole part and the
// fraction of the sum are exact, as in the double chain. Each step is a few one-cycle integer
// operations, where the double chain waits on an add, a floor and a subtract.
struct UnitChain {
    uint64_t step = 0, phase = 0;
    int shift = 0;
    double unit = 0;
    [[gnu::always_inline]] int64_t next()
    {
        const uint64_t sum = phase + step;
        const uint64_t isCoarse = sum >> 53;
        const uint64_t rounded = (sum + ((sum >> 1) & isCoarse)) & ~isCoarse;
        phase = rounded & ((uint64_t(1) << shift) - 1);
        return static_cast<int64_t>(rounded >> shift);
    }
    [[gnu::always_inline]] double value() const { return double(phase) * unit; }
};

// The integer chain, when the phase is a whole number of the step's units (every phase the chain
// reaches from 0 is).
bool makeUnitChain(const ResampleReader &r, double phase, UnitChain &chain)
{
    if (r.stepUnits == 0)
        return false;
    const double units = std::ldexp(phase, r.unitShift);
    if (!(units >= 0 && units < std::ldexp(1.0, r.unitShift)) || units != std::floor(units))
        return false;
    chain = UnitChain{r.stepUnits, uint64_t(units), r.unitShift, std::ldexp(1.0, -r.unitShift)};
    return true;
}

template <class Chain>
[[gnu::always_inline]] inline size_t stepChain(Chain chain, ResamplePlace &place, size_t count, int64_t last)
{
    int64_t newest = place.newest;
    size_t m = 0;
    for (; m < count && newest <= last; ++m)
        newest += chain.next();
    place.newest = newest;
    place.phase = chain.value();
    return m;
}

// samples[i] is the stream's place from + i.
template <class Chain>
[[gnu::always_inline]] inline void makeChainValues(const ResampleReader &r, Chain chain, int64_t newest, size_t count,
                                                   const double *samples, int64_t from, int64_t cap, float *dest)
{
    size_t m = 0;
    for (; m + kValuesSideBySide <= count; m += kValuesSideBySide) {
        const double *h[kValuesSideBySide];
        double phase[kValuesSideBySide];
        for (int k = 0; k < kValuesSideBySide; k++) {
            h[k] = samples + ((newest < cap ? newest : cap) + 1 - kSincTaps - from);
            phase[k] = chain.value();
            newest += chain.next();
        }
        interpolateSideBySide(r, h, phase, dest + m);
    }
    for (; m < count; ++m) {
        dest[m] = interpolate(r, samples + ((newest < cap ? newest : cap) + 1 - kSincTaps - from), chain.value());
        newest += chain.next();
    }
}

}  // namespace

size_t stepPlaces(const ResampleReader &r, ResamplePlace &place, size_t count, int64_t last)
{
    UnitChain units;
    if (makeUnitChain(r, place.phase, units))
        return stepChain(units, place, count, last);
    return stepChain(DoubleChain{r.step, place.phase}, place, count, last);
}

// Samples read at a time: large enough that reading is a small part of the walk.
constexpr int64_t kSourceReadSamples = 1 << 16;
// The file's sample i is the stream's place i + 20.
constexpr int64_t kSilentSamples = kSincTaps / 2;

// Reads the next stretch of the file, dropping first the samples before stream place `keepFrom`.
static void readSourceAhead(ResampleSource &s, SoundInput &input, int64_t keepFrom)
{
    const size_t width = s.stored.width;
    const int64_t held = int64_t(s.bytes.size() / width);
    const int64_t drop = std::clamp<int64_t>(keepFrom - kSilentSamples - s.first, 0, held);
    s.bytes.erase(s.bytes.begin(), s.bytes.begin() + long(size_t(drop) * width));
    s.first += drop;
    const size_t before = s.bytes.size();
    const size_t wanted = size_t(kSourceReadSamples) * width;
    s.bytes.resize(before + wanted);
    const ssize_t got = readSoundBytes(input, s.bytes.data() + before, wanted);
    const size_t bytes = got > 0 ? size_t(got) : 0;
    const size_t whole = bytes / width;
    s.bytes.resize(before + whole * width);
    s.wholeSamples += int64_t(whole);
    if (bytes < wanted) {
        s.isEnded = true;
        s.hasPiece = bytes % width != 0;
    }
}

// The last place the values may reach as newest: the last sample read, or once the file has ended
// the end of the stream (never before place 39, where the first value's samples are, silent where the
// file is shorter).
static int64_t lastReadPlace(const ResampleSource &s)
{
    const int64_t last = kSilentSamples - 1 + s.wholeSamples;
    return s.isEnded && last < kSincTaps - 1 ? kSincTaps - 1 : last;
}

static int64_t pieceCap(const ResampleSource &s)
{
    // Under 20 samples the first value's history is padded with silence, and the piece is lost.
    if (s.isEnded && s.hasPiece && s.wholeSamples >= kSilentSamples)
        return kSilentSamples + s.wholeSamples;
    return INT64_MAX;
}

ResampleWalk startResampleWalk(const SoundInput &input)
{
    ResampleWalk walk;
    walk.source.stored = StoredSamples{input.encoding, input.swap, input.scaleFloat, sampleBytes(input.encoding)};
    walk.last = lastReadPlace(walk.source);
    return walk;
}

void walkTo(const ResampleReader &r, ResampleWalk &w, SoundInput &input, uint64_t target, int64_t keepFrom)
{
    while (w.frontValue < target && !w.isEnded) {
        w.frontValue += stepPlaces(r, w.front, size_t(target - w.frontValue), w.last);
        if (w.frontValue == target)
            break;
        if (!w.source.isEnded) {
            readSourceAhead(w.source, input, keepFrom);
            w.last = lastReadPlace(w.source);
        } else if (pieceCap(w.source) != INT64_MAX && !w.isPieceTaken) {
            // The first value past the last whole sample ends on the piece, and so do those after it
            // while they keep its newest sample.
            w.isPieceTaken = true;
            w.last = w.front.newest;
        } else {
            w.isEnded = true;
        }
    }
}

void takeSpan(const ResampleWalk &w, const ResamplePlace &start, uint64_t startValue, ResampleSpan &span)
{
    const ResampleSource &s = w.source;
    span.start = start;
    span.count = size_t(w.frontValue - startValue);
    span.cap = pieceCap(s);
    span.from = std::min(start.newest, span.cap) - kSincTaps;
    span.to = std::max(span.from, std::min(w.front.newest, span.cap));
    const int64_t begin = std::max({span.from, kSilentSamples, s.first + kSilentSamples});
    const int64_t end = std::min(span.to + 1, kSilentSamples + s.wholeSamples);
    span.bytesFrom = begin;
    const size_t width = s.stored.width;
    if (end > begin) {
        const unsigned char *at = s.bytes.data() + size_t(begin - kSilentSamples - s.first) * width;
        span.bytes.assign(at, at + size_t(end - begin) * width);
    } else {
        span.bytes.clear();
    }
}

VESKA_VECTOR_CLONES
void makeSpanValues(const ResampleReader &r, const StoredSamples &stored, const ResampleSpan &span,
                    std::vector<double> &samples, float *dest)
{
    if (span.count == 0)
        return;
    samples.assign(size_t(span.to - span.from + 1), 0.0);
    convertSamples(span.bytes.data(), span.bytes.size() / stored.width, stored.encoding, stored.swap,
                   stored.scaleFloat, samples.data() + (span.bytesFrom - span.from));
    if (span.cap <= span.to)
        samples[size_t(span.cap - span.from)] = samples[size_t(span.cap - kSincTaps - span.from)];
    UnitChain units;
    if (makeUnitChain(r, span.start.phase, units))
        makeChainValues(r, units, span.start.newest, span.count, samples.data(), span.from, span.cap, dest);
    else
        makeChainValues(r, DoubleChain{r.step, span.start.phase}, span.start.newest, span.count, samples.data(),
                        span.from, span.cap, dest);
}
