// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/fft.h"

#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <utility>

#include "base/vector_clones.h"

namespace veska {

BitReverseCounter makeBitReverseCounter(int n)
{
    return BitReverseCounter{n / 2, n - 1};
}

// Adds half to the state with the carry running towards the low bits.
int nextBitReversed(BitReverseCounter& counter)
{
    int x = counter.state ^ counter.half;
    int a = counter.half;
    while (a != 0 && (x & a) == 0) {
        a /= 2;
        x ^= a;
    }
    counter.state = x;
    return x;
}

namespace {

// Twiddle factor w = (cos k theta, sin k theta) of a pass of span b, k = 0, 1, 2, ... by the
// trigonometric recurrence: two sine evaluations per pass, none per step.
struct TwiddleRecurrence {
    double alpha;
    double wr = 1.0;
    double wi = 0.0;
    double dr;
    double di;
};

TwiddleRecurrence startTwiddles(int span)
{
    const double theta = std::numbers::pi / span;
    const double s = std::sin(theta / 2.0);
    const double alpha = 2.0 * s * s;
    TwiddleRecurrence t{alpha, 1.0, 0.0, 0.0, 0.0};
    t.dr = alpha;
    t.di = std::sin(theta);
    return t;
}

inline void advanceTwiddle(TwiddleRecurrence& t)
{
    t.dr -= 2.0 * t.alpha * t.wr;
    t.di -= 2.0 * t.alpha * t.wi;
    t.wr += t.dr;
    t.wi += t.di;
}

// x[lo] += w x[hi] and x[hi] = x[lo] - w x[hi], in double, stored back as float.
inline void butterfly(float* re, float* im, int lo, int hi, double wr, double wi)
{
    const double xr = re[hi];
    const double xi = im[hi];
    const double tr = wr * xr - wi * xi;
    const double ti = wr * xi + wi * xr;
    const double ur = re[lo];
    const double ui = im[lo];
    re[hi] = static_cast<float>(ur - tr);
    im[hi] = static_cast<float>(ui - ti);
    re[lo] = static_cast<float>(ur + tr);
    im[lo] = static_cast<float>(ui + ti);
}

}  // namespace

void fft(float* re, float* im, int order)
{
    const int n = 2 << order;

    BitReverseCounter counter = makeBitReverseCounter(n);
    for (int i = 0; i < n; i++) {
        const int j = nextBitReversed(counter);
        if (i < j)
            std::swap(re[i], re[j]);
        im[i] = 0.0f;
    }

    for (int b = 1; b < n; b *= 2) {
        TwiddleRecurrence w = startTwiddles(b);
        for (int k = 0; k < b; k++) {
            for (int j = k; j < n; j += 2 * b)
                butterfly(re, im, j, j + b, w.wr, w.wi);
            advanceTwiddle(w);
        }
    }
}

bool makeFftPlan(int order, FftPlan* plan)
{
    const int n = 2 << order;
    int swapCount = 0;
    BitReverseCounter counter = makeBitReverseCounter(n);
    for (int i = 0; i < n; i++)
        if (i < nextBitReversed(counter))
            swapCount++;

    FftPlan p;
    p.order = order;
    p.swapCount = swapCount;
    p.swaps.reset(new (std::nothrow) int[2 * size_t(swapCount) + 1]);
    p.cosines.reset(new (std::nothrow) double[n]);
    p.sines.reset(new (std::nothrow) double[n]);
    p.evenGroupStarts.reset(new (std::nothrow) int[n / 8 + 1]);
    p.evenCosines.reset(new (std::nothrow) double[n / 2]);
    p.evenSines.reset(new (std::nothrow) double[n / 2]);
    if (!p.swaps || !p.cosines || !p.sines || !p.evenGroupStarts || !p.evenCosines || !p.evenSines)
        return false;

    counter = makeBitReverseCounter(n);
    int* swap = p.swaps.get();
    for (int i = 0; i < n; i++) {
        const int j = nextBitReversed(counter);
        if (i < j) {
            *swap++ = i;
            *swap++ = j;
        }
        // Even position i = 8g starts group g of the half-length transform, fed by input j < N/8.
        if (i % 8 == 0)
            p.evenGroupStarts[j] = i / 2;
    }
    for (int b = 1; b < n; b *= 2) {
        TwiddleRecurrence w = startTwiddles(b);
        for (int k = 0; k < b; k++) {
            p.cosines[b - 1 + k] = w.wr;
            p.sines[b - 1 + k] = w.wi;
            if (b >= 2 && k % 2 == 0) {
                p.evenCosines[b / 2 - 1 + k / 2] = w.wr;
                p.evenSines[b / 2 - 1 + k / 2] = w.wi;
            }
            advanceTwiddle(w);
        }
    }
    *plan = std::move(p);
    return true;
}

namespace {

// Four floats, and four doubles to work on them: with AVX one register, otherwise two. Conversions
// round as static_cast does, so the vector butterflies give the scalar ones' results.
typedef float Floats4 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));

// By reference: a 32-byte vector passed by value would change the calling convention with AVX.
// Element by element, because that is what GCC turns into one AVX conversion.
inline void widen(const Floats4& f, Doubles4& v)
{
    v = Doubles4{f[0], f[1], f[2], f[3]};
}

inline void load4(const float* p, Doubles4& v)
{
    Floats4 f;
    std::memcpy(&f, p, sizeof f);
    widen(f, v);
}

inline void load4(const double* p, Doubles4& v)
{
    std::memcpy(&v, p, sizeof v);
}

inline void store4(float* p, const Doubles4& v)
{
    const Floats4 f = __builtin_convertvector(v, Floats4);
    std::memcpy(p, &f, sizeof f);
}

// Spans 1 and 2 work within groups of four values, which stay in registers between the two spans
// (rounded to float, as fft() stores them). The imaginary parts entering span 1 are the zeros fft()
// stores first.
VESKA_VECTOR_CLONES
void firstTwoPasses(float* re, float* im, int n, const double* cosines, const double* sines)
{
    const double w1r = cosines[0], w1i = sines[0];
    const double w20r = cosines[1], w20i = sines[1];
    const double w21r = cosines[2], w21i = sines[2];
    const double zero = 0.0;
    for (int j = 0; j < n; j += 4) {
        float r[4], i[4];
        for (int t = 0; t < 4; t += 2) {
            const double xr = re[j + t + 1];
            const double tr = w1r * xr - w1i * zero;
            const double ti = w1r * zero + w1i * xr;
            const double ur = re[j + t];
            r[t + 1] = static_cast<float>(ur - tr);
            i[t + 1] = static_cast<float>(zero - ti);
            r[t] = static_cast<float>(ur + tr);
            i[t] = static_cast<float>(zero + ti);
        }
        butterfly(r, i, 0, 2, w20r, w20i);
        butterfly(r, i, 1, 3, w21r, w21i);
        for (int t = 0; t < 4; t++) {
            re[j + t] = r[t];
            im[j + t] = i[t];
        }
    }
}

// One pass of span b >= 4 over every block of 2b values, four butterflies at a time; each value
// gets the operations it gets in fft(), and the butterflies of a pass are independent.
VESKA_VECTOR_CLONES
void butterflyPass(float* re, float* im, int n, int b, const double* cosines, const double* sines)
{
    for (int start = 0; start < n; start += 2 * b) {
        float* loRe = re + start;
        float* loIm = im + start;
        float* hiRe = loRe + b;
        float* hiIm = loIm + b;
        for (int k = 0; k < b; k += 4) {
            Doubles4 wr, wi, xr, xi, ur, ui;
            load4(cosines + k, wr);
            load4(sines + k, wi);
            load4(hiRe + k, xr);
            load4(hiIm + k, xi);
            load4(loRe + k, ur);
            load4(loIm + k, ui);
            const Doubles4 tr = wr * xr - wi * xi;
            const Doubles4 ti = wr * xi + wi * xr;
            store4(hiRe + k, ur - tr);
            store4(hiIm + k, ui - ti);
            store4(loRe + k, ur + tr);
            store4(loIm + k, ui + ti);
        }
    }
}

// The spans from 4 up to last, with the factors of span b at [b - 1, 2b - 1) of the tables.
void butterflyPasses(float* re, float* im, int n, int last, const double* cosines, const double* sines)
{
    for (int b = 4; b <= last; b *= 2)
        butterflyPass(re, im, n, b, cosines + b - 1, sines + b - 1);
}

// Lane g of column[t] becomes element t of row g.
inline void transpose4(const Floats4 column[4], Floats4 row[4])
{
    const Floats4 t0 = __builtin_shufflevector(column[0], column[1], 0, 4, 1, 5);
    const Floats4 t1 = __builtin_shufflevector(column[0], column[1], 2, 6, 3, 7);
    const Floats4 t2 = __builtin_shufflevector(column[2], column[3], 0, 4, 1, 5);
    const Floats4 t3 = __builtin_shufflevector(column[2], column[3], 2, 6, 3, 7);
    row[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    row[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    row[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    row[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// The butterfly of fft() on four independent pairs, one factor for all four.
inline void butterfly4(Doubles4& loRe, Doubles4& loIm, Doubles4& hiRe, Doubles4& hiIm, double wr, double wi)
{
    const Doubles4 tr = wr * hiRe - wi * hiIm;
    const Doubles4 ti = wr * hiIm + wi * hiRe;
    hiRe = loRe - tr;
    hiIm = loIm - ti;
    loRe = loRe + tr;
    loIm = loIm + ti;
}

// Rounds to float and back, as fft() does by storing between passes.
inline void roundToFloat(Doubles4& v)
{
    widen(__builtin_convertvector(v, Floats4), v);
}

// fftEvenBins' start: the sums of the first pass, taken straight from the input with the zeros fft()
// puts into im, and spans 1 and 2 of the half-length transform, which work within groups of four
// values. Sixteen values at a time: lane l of the four vectors holds one group, chosen so that the
// inputs of the four lanes lie side by side (group q of the table starts at groupStarts[q] and draws
// on inputs q, q + N/8, q + N/16, q + 3N/16 and those N/2 further on), so every butterfly is between
// vectors, and a transpose at the end gives each group's four values in order.
VESKA_VECTOR_CLONES
void evenFirstPasses(const float* x, float* evenRe, float* evenIm, int half, const int* groupStarts,
                     double w1r, double w1i, const double* cosines, const double* sines)
{
    const int eighth = half / 4;
    const int inputOffsets[4] = {0, 2 * eighth, eighth, 3 * eighth};
    const double w20r = cosines[1], w20i = sines[1];
    const double w21r = cosines[2], w21i = sines[2];
    const Doubles4 zero = {0.0, 0.0, 0.0, 0.0};
    for (int q = 0; q < eighth; q += 4) {
        Doubles4 r[4], i[4];
        for (int t = 0; t < 4; t++) {
            Doubles4 ur, xr;
            load4(x + inputOffsets[t] + q, ur);
            load4(x + inputOffsets[t] + q + half, xr);
            const Doubles4 tr = w1r * xr - w1i * zero;
            const Doubles4 ti = w1r * zero + w1i * xr;
            r[t] = ur + tr;
            i[t] = zero + ti;
            roundToFloat(r[t]);
            roundToFloat(i[t]);
        }
        butterfly4(r[0], i[0], r[1], i[1], cosines[0], sines[0]);
        butterfly4(r[2], i[2], r[3], i[3], cosines[0], sines[0]);
        for (int t = 0; t < 4; t++) {
            roundToFloat(r[t]);
            roundToFloat(i[t]);
        }
        butterfly4(r[0], i[0], r[2], i[2], w20r, w20i);
        butterfly4(r[1], i[1], r[3], i[3], w21r, w21i);
        Floats4 columns[4], rowsRe[4], rowsIm[4];
        for (int t = 0; t < 4; t++)
            columns[t] = __builtin_convertvector(r[t], Floats4);
        transpose4(columns, rowsRe);
        for (int t = 0; t < 4; t++)
            columns[t] = __builtin_convertvector(i[t], Floats4);
        transpose4(columns, rowsIm);
        for (int l = 0; l < 4; l++) {
            std::memcpy(evenRe + groupStarts[q + l], &rowsRe[l], sizeof rowsRe[l]);
            std::memcpy(evenIm + groupStarts[q + l], &rowsIm[l], sizeof rowsIm[l]);
        }
    }
}

// fftEvenBins' last pass: span N/4 of the half-length transform, the sums only, for the values
// 0..count-1 (a multiple of four); bin 2m's real part goes to re[2m], its imaginary part to re[2m + 1].
VESKA_VECTOR_CLONES
void evenLastPass(float* re, const float* evenRe, const float* evenIm, int quarter, int count,
                  const double* cosines, const double* sines)
{
    for (int m = 0; m < count; m += 4) {
        Doubles4 wr, wi, xr, xi, ur, ui;
        load4(cosines + m, wr);
        load4(sines + m, wi);
        load4(evenRe + m + quarter, xr);
        load4(evenIm + m + quarter, xi);
        load4(evenRe + m, ur);
        load4(evenIm + m, ui);
        const Doubles4 tr = wr * xr - wi * xi;
        const Doubles4 ti = wr * xi + wi * xr;
        const Floats4 binRe = __builtin_convertvector(ur + tr, Floats4);
        const Floats4 binIm = __builtin_convertvector(ui + ti, Floats4);
        const Floats4 pairs[2] = {__builtin_shufflevector(binRe, binIm, 0, 4, 1, 5),
                                  __builtin_shufflevector(binRe, binIm, 2, 6, 3, 7)};
        std::memcpy(re + 2 * m, pairs, sizeof pairs);
    }
}

}  // namespace

void fft(float* re, float* im, const FftPlan& plan)
{
    const int n = 2 << plan.order;
    if (n < 4) {
        // Too short for the groups of four below.
        fft(re, im, plan.order);
        return;
    }
    const int* swap = plan.swaps.get();
    for (int s = 0; s < plan.swapCount; s++, swap += 2)
        std::swap(re[swap[0]], re[swap[1]]);
    firstTwoPasses(re, im, n, plan.cosines.get(), plan.sines.get());
    butterflyPasses(re, im, n, n / 2, plan.cosines.get(), plan.sines.get());
}

// After the bit reversal, each even position holds an input below N/2 and the next position the
// input N/2 further on, and the first pass leaves what the even positions need at the even positions. From
// there on the even positions only ever meet each other: the passes of span b >= 2 restricted to
// them are a transform of N/2 values with spans b/2, taking the even-numbered factors of span b.
// Those N/2 values are kept in im (its first half the real parts, its second the imaginary ones);
// the last pass reads them and puts bin k's real part at re[k] and its imaginary part at re[k + 1],
// which are free, and moves the imaginary parts into im once im is no longer needed.
void fftEvenBins(float* re, float* im, int lastBin, const FftPlan& plan)
{
    const int n = 2 << plan.order;
    if (n < 32 || lastBin >= n / 2) {
        fft(re, im, plan);
        return;
    }
    const int half = n / 2;
    const int quarter = n / 4;
    float* evenRe = im;
    float* evenIm = im + half;
    const double* cosines = plan.evenCosines.get();
    const double* sines = plan.evenSines.get();
    evenFirstPasses(re, evenRe, evenIm, half, plan.evenGroupStarts.get(), plan.cosines[0], plan.sines[0],
                    cosines, sines);
    butterflyPasses(evenRe, evenIm, half, quarter / 2, cosines, sines);
    const int count = (lastBin / 2 + 4) / 4 * 4;
    evenLastPass(re, evenRe, evenIm, quarter, count, cosines + quarter - 1, sines + quarter - 1);
    for (int k = 0; k <= lastBin; k += 2)
        im[k] = re[k + 1];
}

}  // namespace veska
