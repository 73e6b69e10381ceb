// SPDX-License-Identifier: GPL-3.0-or-later
// The oscillator bank's table and sample loop.
#include "synth/oscillator_bank.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/vector_clones.h"

#ifdef VESKA_X86_KERNELS
#include <immintrin.h>
#endif

namespace veska {

namespace {

// The nearest float to 1/5000 lies slightly below it, so a phase of exactly 5000 steps is not
// wrapped and reads the table's last entry.
constexpr float kWrapFactor = 0.0002f;

// Samples whose clock, progress and output are handled together.
constexpr size_t kBlockSamples = 1024;

// Samples whose sums are formed side by side.
constexpr int kLanes = 8;

}  // namespace

float cosineTableStep()
{
    return float(std::atan(1.0) * 0.0016);
}

std::unique_ptr<float[]> makeCosineTable()
{
    std::unique_ptr<float[]> table(new (std::nothrow) float[kTableEntries]);
    if (!table) return table;
    const float step = cosineTableStep();
    for (int i = 0; i < kTableEntries; ++i) table[i] = float(std::cos(double(i) * double(step)));
    return table;
}

void prepareOscillatorBank(OscillatorBank &bank, const BankFrames &frames, const float *initialPhases,
                           int harmonicCount, float incScale, const float *cosTable)
{
    const int count = std::max(harmonicCount, 0);
    bank.harmonicCount = count;
    bank.cosTable = cosTable;
    bank.incScale = incScale;
    // Rows padded to whole vectors of eight harmonics for the wide kernel.
    const size_t padded = (size_t(count) + 7) / 8 * 8 + 1;
    bank.phase.assign(padded, 0.0f);
    bank.harmonicHz.assign(padded, 0.0f);
    bank.rowA0.assign(padded, 0.0f);
    bank.rowA1.assign(padded, 0.0f);
    bank.rowD0.assign(padded, 0.0f);
    bank.rowD1.assign(padded, 0.0f);
#ifdef VESKA_X86_KERNELS
    bank.wide = __builtin_cpu_supports("avx2");
#endif
    bank.amplitudeScratch.assign((size_t(count) + 1) * kLanes, 0.0f);
    // Room for the wide kernel's table indices too, sixteen samples of each padded harmonic; every
    // entry is a table index from the start, since the kernel reads whole rows.
    bank.indexScratch.assign(std::max(size_t(count) + 1, padded - 1) * 2 * kLanes, 0);
    const float step = cosineTableStep();
    for (int k = 1; k <= count; ++k) {
        bank.phase[k] = initialPhases[k] / step;
        bank.harmonicHz[k] = float(k) * frames.fundamental;
    }
}

namespace {

// Advances every oscillator over lanes samples that lie between the same two frames: reduces each
// phase into [0, 5000], notes its table index and interpolated amplitude, and steps the phase by the
// interpolated frequency. The harmonics are independent here, so the compiler runs the inner loop
// as vector code; the sum that follows must stay in order.
// Wider vectors where the processor has them; the same values either way (no fused multiply-add).
VESKA_VECTOR_CLONES
void stepLanes(int count, int lanes, float *__restrict phase, const float *__restrict harmonicHz,
               const float *__restrict a0, const float *__restrict a1, const float *__restrict d0,
               const float *__restrict d1, const float *__restrict w0, const float *__restrict frac, float incScale,
               size_t stride, float *__restrict amplitude, int *__restrict index)
{
    for (int b = 0; b < lanes; ++b) {
        const float weight0 = w0[b], weight1 = frac[b];
        float *__restrict amplitudeRow = amplitude + size_t(b) * stride;
        int *__restrict indexRow = index + size_t(b) * stride;
        for (int k = 1; k <= count; ++k) {
            const float current = phase[k];
            // trunc(current × 0.0002) as if the product were exact: the float product differs only
            // where it rounds up to a whole number, which happens for a phase of exactly m × 5000;
            // that phase must read as 5000, not 0. A phase a damaged file drives out of range (or to
            // NaN) ends up clamped into the table.
            float p = current - float(kTableSteps) * std::trunc(current * kWrapFactor);
            p = p < 0.0f ? p + float(kTableSteps) : p;
            p = (p == 0.0f && current > 0.0f) ? float(kTableSteps) : p;
            p = p > 0.0f ? p : 0.0f;
            p = p < float(kTableSteps) ? p : float(kTableSteps);
            indexRow[k] = int(p);
            amplitudeRow[k] = a0[k] * weight0 + a1[k] * weight1;
            phase[k] = p + (harmonicHz[k] + d0[k] * weight0 + d1[k] * weight1) * incScale;
        }
    }
}

// The sums of kLanes samples at once (rows of stride values per sample). Each lane adds its
// harmonics in increasing order, exactly as one sample alone would, but the lanes' chains of
// additions run side by side instead of waiting on one another.
void sumLanes(int count, const float *__restrict amplitude, const int *__restrict index,
              const float *__restrict cosTable, size_t stride, float *__restrict sums)
{
    float s[kLanes] = {};
    for (int k = 1; k <= count; ++k)
        for (int b = 0; b < kLanes; ++b) {
            const size_t at = b * stride + size_t(k);
            s[b] += amplitude[at] * cosTable[index[at]];
        }
    for (int b = 0; b < kLanes; ++b) sums[b] = s[b];
}

#ifdef VESKA_X86_KERNELS

// The reduction of eight phases into [0, 5000] for phases in [+0, 9999], as every phase of a sound
// file is: there the plain loop's steps come down to one subtraction of 5000 above 5000 (a product
// that rounds up to a whole number lands on a sum that restores the phase; a phase of exactly 5000
// stays 5000): checked for every float of that range. That form is a third of the plain one's
// latency, and the latency of each sample's phase on the one before is what bounds a bank of few
// harmonics.
__attribute__((target("avx2"), always_inline)) inline __m256 wrapOnce(__m256 current)
{
    const __m256 steps = _mm256_set1_ps(float(kTableSteps));
    return _mm256_blendv_ps(current, _mm256_sub_ps(current, steps), _mm256_cmp_ps(current, steps, _CMP_GT_OQ));
}

// Whether every value, its bits read as unsigned, is at most limit: the values are then in
// [+0, limit] (a sign bit, -0 included, or a NaN reads as more).
__attribute__((target("avx2"), always_inline)) inline bool withinBits(__m256i bits, float limit)
{
    const __m256i top = _mm256_set1_epi32(int(std::bit_cast<uint32_t>(limit)));
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(bits, top), top)) == -1;
}

// The reduction of eight phases of any value, exactly as the plain loop does it.
__attribute__((target("avx2"), always_inline)) inline __m256 reduceAnyPhases(__m256 current)
{
    const __m256 steps = _mm256_set1_ps(float(kTableSteps));
    const __m256 zero = _mm256_setzero_ps();
    if (withinBits(_mm256_castps_si256(current), 9999.0f)) return wrapOnce(current);
    const __m256 whole =
        _mm256_round_ps(_mm256_mul_ps(current, _mm256_set1_ps(kWrapFactor)), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    __m256 p = _mm256_sub_ps(current, _mm256_mul_ps(steps, whole));
    p = _mm256_blendv_ps(p, _mm256_add_ps(p, steps), _mm256_cmp_ps(p, zero, _CMP_LT_OQ));
    p = _mm256_blendv_ps(p, steps, _mm256_and_ps(_mm256_cmp_ps(p, zero, _CMP_EQ_OQ),
                                                 _mm256_cmp_ps(current, zero, _CMP_GT_OQ)));
    p = _mm256_and_ps(p, _mm256_cmp_ps(p, zero, _CMP_GT_OQ));
    return _mm256_blendv_ps(steps, p, _mm256_cmp_ps(p, steps, _CMP_LT_OQ));
}

// The table entries of harmonics k and k + 1 over four samples, by plain loads (the processor's
// gather instruction is slower than them on some machines). The indices of the samples lie eight
// apart, and each load takes those of both harmonics.
__attribute__((target("avx2"), always_inline)) inline void tableEntryPairs(const float *table, const int *index,
                                                                            __m128 &first, __m128 &second)
{
    uint64_t pair[4];
    for (int b = 0; b < 4; ++b) std::memcpy(&pair[b], index + 8 * b, sizeof pair[b]);
    first = _mm_setr_ps(table[uint32_t(pair[0])], table[uint32_t(pair[1])], table[uint32_t(pair[2])],
                        table[uint32_t(pair[3])]);
    second = _mm_setr_ps(table[pair[0] >> 32], table[pair[1] >> 32], table[pair[2] >> 32], table[pair[3] >> 32]);
}

// The samples side by side in the sum: four in a half-width vector, or eight to a vector.
template <int S>
struct SampleVector {
    using Type = __m256;
    static constexpr int kWidth = 8;
    static constexpr int kCount = S / 8;
    __attribute__((target("avx2"), always_inline)) static Type load(const float *at) { return _mm256_loadu_ps(at); }
    __attribute__((target("avx2"), always_inline)) static Type zero() { return _mm256_setzero_ps(); }
    __attribute__((target("avx2"), always_inline)) static void store(float *at, Type v) { _mm256_storeu_ps(at, v); }
    __attribute__((target("avx2"), always_inline)) static void entries(const float *table, const int *index,
                                                                        Type &first, Type &second)
    {
        __m128 first0, second0, first1, second1;
        tableEntryPairs(table, index, first0, second0);
        tableEntryPairs(table, index + 32, first1, second1);
        first = _mm256_set_m128(first1, first0);
        second = _mm256_set_m128(second1, second0);
    }
    // sum + (a0 × w0 + a1 × w1) × entries, in that order.
    __attribute__((target("avx2"), always_inline)) static Type addTerm(Type sum, float a0, float a1, Type w0, Type w1,
                                                                        Type entries)
    {
        const Type amplitude =
            _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(a0), w0), _mm256_mul_ps(_mm256_set1_ps(a1), w1));
        return _mm256_add_ps(sum, _mm256_mul_ps(amplitude, entries));
    }
};

template <>
struct SampleVector<4> {
    using Type = __m128;
    static constexpr int kWidth = 4;
    static constexpr int kCount = 1;
    __attribute__((target("avx2"), always_inline)) static Type load(const float *at) { return _mm_loadu_ps(at); }
    __attribute__((target("avx2"), always_inline)) static Type zero() { return _mm_setzero_ps(); }
    __attribute__((target("avx2"), always_inline)) static void store(float *at, Type v) { _mm_storeu_ps(at, v); }
    __attribute__((target("avx2"), always_inline)) static void entries(const float *table, const int *index,
                                                                        Type &first, Type &second)
    {
        tableEntryPairs(table, index, first, second);
    }
    __attribute__((target("avx2"), always_inline)) static Type addTerm(Type sum, float a0, float a1, Type w0, Type w1,
                                                                        Type entries)
    {
        const Type amplitude = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(a0), w0), _mm_mul_ps(_mm_set1_ps(a1), w1));
        return _mm_add_ps(sum, _mm_mul_ps(amplitude, entries));
    }
};

// The phase step of eight harmonics at one sample: the interpolated frequency in table steps.
__attribute__((target("avx2"), always_inline)) inline __m256 phaseStep(__m256 hz, __m256 d0, __m256 d1, __m256 w0,
                                                                        __m256 w1, __m256 inc)
{
    return _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(hz, _mm256_mul_ps(d0, w0)), _mm256_mul_ps(d1, w1)), inc);
}

// The phases of groups first .. first + N - 1 through the samples, in registers: the groups' chains
// of phase arithmetic are independent, so taking them together lets them overlap.
template <int N, int S>
__attribute__((target("avx2"), always_inline)) inline void stepGroups(float *phase, const float *hz, const float *d0,
                                                                       const float *d1, const float *w0,
                                                                       const float *frac, int lanes, __m256 inc,
                                                                       int first, int *index)
{
    __m256 D0[N], D1[N], HZ[N], current[N];
    for (int i = 0; i < N; ++i) {
        const int k0 = (first + i) * 8;
        D0[i] = _mm256_loadu_ps(d0 + k0);
        D1[i] = _mm256_loadu_ps(d1 + k0);
        HZ[i] = _mm256_loadu_ps(hz + k0);
        current[i] = _mm256_loadu_ps(phase + k0);
    }
    // Every phase of a sound file stays in [+0, 9999], where the reduction is one subtraction: the
    // samples run that way, and only when a phase turns out to have left that range do they run
    // again from the start with the whole reduction.
    __m256i largest = _mm256_setzero_si256();
    for (int b = 0; b < lanes; ++b) {
        const __m256 W0 = _mm256_set1_ps(w0[b]), W1 = _mm256_set1_ps(frac[b]);
        for (int i = 0; i < N; ++i) {
            const __m256 step = phaseStep(HZ[i], D0[i], D1[i], W0, W1, inc);
            largest = _mm256_max_epu32(largest, _mm256_castps_si256(current[i]));
            const __m256 p = wrapOnce(current[i]);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(index + size_t(first + i) * (8 * S) + size_t(8 * b)),
                                _mm256_cvttps_epi32(p));
            current[i] = _mm256_add_ps(p, step);
        }
    }
    if (__builtin_expect(!withinBits(largest, 9999.0f), 0)) {
        for (int i = 0; i < N; ++i) current[i] = _mm256_loadu_ps(phase + (first + i) * 8);
        for (int b = 0; b < lanes; ++b) {
            const __m256 W0 = _mm256_set1_ps(w0[b]), W1 = _mm256_set1_ps(frac[b]);
            for (int i = 0; i < N; ++i) {
                const __m256 step = phaseStep(HZ[i], D0[i], D1[i], W0, W1, inc);
                const __m256 p = reduceAnyPhases(current[i]);
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(index + size_t(first + i) * (8 * S) + size_t(8 * b)),
                                    _mm256_cvttps_epi32(p));
                current[i] = _mm256_add_ps(p, step);
            }
        }
    }
    for (int i = 0; i < N; ++i) _mm256_storeu_ps(phase + (first + i) * 8, current[i]);
}

// The same step and sum with eight harmonics in a register while the phases move on, and eight
// samples in a register while the terms are added, for S samples (8 or 16; lanes of them sound).
// First each group of eight harmonics runs its phases through the samples in a register, noting
// the table indices; then, harmonic by harmonic in increasing order, the terms of the samples are
// formed and added side by side, so each sample's sum is the plain loop's. Every operation is the
// one of the plain loop (no fused multiply-add), so the sums are the same bits. The rows are
// padded to a multiple of eight harmonics.
template <int S>
__attribute__((target("avx2"))) void stepAndSumWide(OscillatorBank &bank, const float *__restrict w0,
                                                    const float *__restrict frac, int given, float *__restrict sums)
{
    // Sixteen samples are always whole; eight may be fewer, at the end of a stretch.
    const int lanes = S == 16 ? 16 : given;
    const int count = bank.harmonicCount;
    const int groups = (count + 7) / 8;
    float *phase = bank.phase.data() + 1;
    const float *hz = bank.harmonicHz.data() + 1;
    const float *a0 = bank.rowA0.data() + 1, *a1 = bank.rowA1.data() + 1;
    const float *d0 = bank.rowD0.data() + 1, *d1 = bank.rowD1.data() + 1;
    // [group][sample][8]; the samples past lanes keep indices of earlier samples, which are inside
    // the table, and their sums are not used.
    int *index = bank.indexScratch.data();
    const __m256 inc = _mm256_set1_ps(bank.incScale);
    int g = 0;
    for (; g + 2 <= groups; g += 2) stepGroups<2, S>(phase, hz, d0, d1, w0, frac, lanes, inc, g, index);
    if (g < groups) stepGroups<1, S>(phase, hz, d0, d1, w0, frac, lanes, inc, g, index);
    // The weights of the samples; a short stretch's missing samples weigh nothing.
    using Wide = SampleVector<S>;
    constexpr int kVectors = Wide::kCount;
    typename Wide::Type W0[kVectors], W1[kVectors], sum[kVectors];
    alignas(32) float weight0[S] = {}, weight1[S] = {};
    if (lanes < S) {
        std::copy(w0, w0 + lanes, weight0);
        std::copy(frac, frac + lanes, weight1);
        w0 = weight0;
        frac = weight1;
    }
    for (int v = 0; v < kVectors; ++v) {
        W0[v] = Wide::load(w0 + Wide::kWidth * v);
        W1[v] = Wide::load(frac + Wide::kWidth * v);
        sum[v] = Wide::zero();
    }
    // Harmonics two at a time (four pairs to a group), then an odd count's last one.
    const float *table = bank.cosTable;
    const int *at = index;
    const int pairs = count / 2;
    for (int q = 0; q < pairs; ++q) {
        for (int v = 0; v < kVectors; ++v) {
            typename Wide::Type first, second;
            Wide::entries(table, at + 8 * Wide::kWidth * v, first, second);
            sum[v] = Wide::addTerm(sum[v], a0[0], a1[0], W0[v], W1[v], first);
            sum[v] = Wide::addTerm(sum[v], a0[1], a1[1], W0[v], W1[v], second);
        }
        a0 += 2;
        a1 += 2;
        at += (q & 3) == 3 ? 8 * S - 6 : 2;
    }
    if (count & 1)
        for (int v = 0; v < kVectors; ++v) {
            typename Wide::Type first, second;
            Wide::entries(table, at + 8 * Wide::kWidth * v, first, second);
            sum[v] = Wide::addTerm(sum[v], a0[0], a1[0], W0[v], W1[v], first);
        }
    for (int v = 0; v < kVectors; ++v) Wide::store(sums + Wide::kWidth * v, sum[v]);
}
#endif

// A sample at frame position x (inside the frames) lies between frame j = trunc(x) and j + 1, with
// these weights on the two.
inline void placeSample(double x, int &frame, float &frac, float &w0)
{
    const int j = int(x);
    frame = j;
    frac = float(x - j);
    w0 = 1.0f - frac;
}

// The clock of a block: the times of its samples and of the one after it, their frame positions, and whether the whole block plays,
// every sample inside the frames, before the end and later than the one before it, as all but a
// span's last block do. Then the frames and weights of its samples are filled too. Plain loops the
// compiler makes vector code of; the same values at any width.
VESKA_VECTOR_CLONES
bool clockBlock(double start, uint64_t n, double rate, float framePeriod, double lastFrame, float end,
                double *__restrict times, double *__restrict positions, int *__restrict frameOf,
                float *__restrict frac, float *__restrict w0)
{
    // Sample n + i at start + (n + i) / rate, from the count, so no rounding accumulates however long
    // the span (the sum of the count and i is exact in a double); the first sample at start itself.
    const double first = double(n);
    for (int i = 0; i <= int(kBlockSamples); ++i) times[i] = start + (first + double(i)) / rate;  // int: a vector convert
    if (n == 0) times[0] = start;
    for (size_t i = 0; i < kBlockSamples; ++i) positions[i] = times[i] / double(framePeriod);
    int outside = !(times[kBlockSamples] <= double(end));
    for (size_t i = 0; i < kBlockSamples; ++i)
        outside |= int(!(positions[i] >= 0.0)) | int(!(positions[i] < lastFrame)) | int(!(times[i + 1] > times[i]));
    if (outside) return false;
    for (size_t i = 0; i < kBlockSamples; ++i) placeSample(positions[i], frameOf[i], frac[i], w0[i]);
    return true;
}

// The progress figures of a block of sample times: a time is printed whenever its tenth of a second
// differs from the previous sample's (the first sample's always). The tenth is taken from the time
// itself rather than from a remainder, so a time that falls exactly on a tenth, as the count's
// times often do, is no case apart, and a segment that starts back in an earlier tenth shows it.
// A block that stays in the tenth of the sample before it prints nothing.
void reportProgress(OscillatorBank &bank, const double *times, size_t count)
{
    const double firstTick = std::trunc(10.0 * times[0]);
    const double lastTick = std::trunc(10.0 * times[count - 1]);
    if (bank.hasTick && firstTick == bank.lastTick && lastTick == firstTick) return;
    // The times of a block rise (the loop takes no sample that is not later than the one before),
    // so each tenth's samples lie together: after the first of a tenth, a search finds the next.
    for (size_t i = 0; i < count;) {
        const double tick = std::trunc(10.0 * times[i]);
        if (!bank.hasTick || tick != bank.lastTick) {
            std::fprintf(bank.progress, "%.2f  ", times[i]);
            std::fflush(bank.progress);
        }
        bank.lastTick = tick;
        bank.hasTick = true;
        size_t low = i + 1, high = count;
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (std::trunc(10.0 * times[middle]) == tick)
                low = middle + 1;
            else
                high = middle;
        }
        i = low;
    }
}

// The samples of a run that lies between frames j and j + 1.
void synthesizeRun(OscillatorBank &bank, const float *amplitudeRow, const float *deviationRow, size_t rowWidth,
                   const float *w0, const float *frac, size_t count, float *out)
{
    const int harmonics = bank.harmonicCount;
    const size_t stride = size_t(harmonics) + 1;
    float *amplitude = bank.amplitudeScratch.data();
    int *index = bank.indexScratch.data();
#ifdef VESKA_X86_KERNELS
    if (bank.wide) {
        // Padded copies of the two frames' rows, so the vectors never read past a row.
        const size_t width = size_t(harmonics);
        std::copy(amplitudeRow + 1, amplitudeRow + 1 + width, bank.rowA0.begin() + 1);
        std::copy(amplitudeRow + rowWidth + 1, amplitudeRow + rowWidth + 1 + width, bank.rowA1.begin() + 1);
        std::copy(deviationRow + 1, deviationRow + 1 + width, bank.rowD0.begin() + 1);
        std::copy(deviationRow + rowWidth + 1, deviationRow + rowWidth + 1 + width, bank.rowD1.begin() + 1);
        size_t b = 0;
        for (; b + 16 <= count; b += 16) stepAndSumWide<16>(bank, w0 + b, frac + b, 16, out + b);
        for (; b < count; b += kLanes) {
            const int lanes = int(count - b < size_t(kLanes) ? count - b : size_t(kLanes));
            float sums[kLanes];
            if (lanes <= 4)
                stepAndSumWide<4>(bank, w0 + b, frac + b, lanes, sums);
            else
                stepAndSumWide<8>(bank, w0 + b, frac + b, lanes, sums);
            for (int i = 0; i < lanes; ++i) out[b + size_t(i)] = sums[i];
        }
        return;
    }
#endif
    for (size_t b = 0; b < count; b += kLanes) {
        const int lanes = int(count - b < size_t(kLanes) ? count - b : size_t(kLanes));
        stepLanes(harmonics, lanes, bank.phase.data(), bank.harmonicHz.data(), amplitudeRow, amplitudeRow + rowWidth,
                  deviationRow, deviationRow + rowWidth, w0 + b, frac + b, bank.incScale, stride, amplitude, index);
        float sums[kLanes];
        sumLanes(harmonics, amplitude, index, bank.cosTable, stride, sums);
        for (int i = 0; i < lanes; ++i) out[b + size_t(i)] = sums[i];
    }
}

// Rows j and j + 1 (row j + 1 follows row j at rowWidth), from the matrices or the window; false
// when the window cannot read them.
bool framePair(const BankFrames &frames, int j, const float **amplitude, const float **deviation)
{
    const size_t rowWidth = size_t(frames.rowWidth);
    FrameWindow *window = frames.window;
    if (!window) {
        *amplitude = frames.amplitude + size_t(j) * rowWidth;
        *deviation = frames.deviation + size_t(j) * rowWidth;
        return true;
    }
    if (j < window->first || j + 1 >= window->first + window->held) {
        const int capacity = std::max(window->capacity, 2);
        const int count = std::min(capacity, frames.frameCount - j);
        window->amplitude.resize(size_t(capacity) * rowWidth);
        window->deviation.resize(size_t(capacity) * rowWidth);
        window->held = 0;
        if (count < 2 || !window->fill(window->context, j, count, window->amplitude.data(), window->deviation.data()))
            return false;
        window->first = j;
        window->held = count;
    }
    const size_t row = size_t(j - window->first) * rowWidth;
    *amplitude = window->amplitude.data() + row;
    *deviation = window->deviation.data() + row;
    return true;
}

// The oscillators over a block of placed samples, one run of samples per pair of frames. False when
// a pair of frames cannot be had.
bool synthesizeBlock(OscillatorBank &bank, const BankFrames &frames, const int *frameOf, const float *w0,
                     const float *frac, size_t used, float *block)
{
    const size_t rowWidth = size_t(frames.rowWidth);
    for (size_t b = 0; b < used;) {
        size_t e = b + 1;
        while (e < used && frameOf[e] == frameOf[b]) ++e;
        const float *amplitudeRows, *deviationRows;
        if (!framePair(frames, frameOf[b], &amplitudeRows, &deviationRows)) return false;
        synthesizeRun(bank, amplitudeRows, deviationRows, rowWidth, w0 + b, frac + b, e - b, block + b);
        b = e;
    }
    if (bank.appliesAmpfac)
        for (size_t i = 0; i < used; ++i) block[i] *= bank.ampfac;
    return true;
}

}  // namespace

SpanResult runSpan(OscillatorBank &bank, const BankFrames &frames, float framePeriod, float start, float end,
                   double rate, const SampleSink &sink)
{
    SpanResult result;
    result.lastTime = start;
    double t = start;
    if (!(t <= double(end))) return result;

    float block[kBlockSamples];
    float w0[kBlockSamples];
    float frac[kBlockSamples];
    int frameOf[kBlockSamples];
    double times[kBlockSamples + 1];
    double positions[kBlockSamples];
    const double lastFrame = double(frames.frameCount) - 1.0;
    uint64_t n = 0;  // the count of the block's first sample

    bool more = true;
    while (more) {
        // The clock first: the times and frame positions of a block of samples (and the time of the
        // one after it); then, in the block where the span ends, where it ends within it.
        size_t used = 0;
        if (clockBlock(start, n, rate, framePeriod, lastFrame, end, times, positions, frameOf, frac, w0)) {
            used = kBlockSamples;
            t = times[used - 1];
        }
        while (used < kBlockSamples) {
            const double x = positions[used];
            // Frame F - 1 is only ever the right-hand frame of the interpolation.
            if (!(x >= 0.0 && x < lastFrame)) {
                result.end = SpanEnd::FramesRanOut;
                more = false;
                break;
            }
            placeSample(x, frameOf[used], frac[used], w0[used]);
            t = times[used++];

            const double next = times[used];
            if (!(next <= double(end))) {
                more = false;
                break;
            }
            if (!(next > t)) {
                result.end = SpanEnd::ClockStalled;
                more = false;
                break;
            }
        }
        if (more) {
            n += kBlockSamples;
            t = times[kBlockSamples];
        }
        if (used == 0) break;
        if (bank.progress) reportProgress(bank, times, used);

        if (!synthesizeBlock(bank, frames, frameOf, w0, frac, used, block)) {
            result.end = SpanEnd::FramesUnreadable;
            result.lastTime = t;
            return result;
        }
        if (!sink.write(sink.context, block, used)) {
            result.end = SpanEnd::SinkRefused;
            result.lastTime = t;
            return result;
        }
        result.samples += used;
    }
    result.lastTime = t;
    return result;
}

}  // namespace veska
