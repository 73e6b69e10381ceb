#include "dsp/fft.h"

#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <utility>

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
    if (!p.swaps || !p.cosines || !p.sines)
        return false;

    counter = makeBitReverseCounter(n);
    int* swap = p.swaps.get();
    for (int i = 0; i < n; i++) {
        const int j = nextBitReversed(counter);
        if (i < j) {
            *swap++ = i;
            *swap++ = j;
        }
    }
    for (int b = 1; b < n; b *= 2) {
        TwiddleRecurrence w = startTwiddles(b);
        for (int k = 0; k < b; k++) {
            p.cosines[b - 1 + k] = w.wr;
            p.sines[b - 1 + k] = w.wi;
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
inline void load4(const float* p, Doubles4& v)
{
    Floats4 f;
    std::memcpy(&f, p, sizeof f);
    v = __builtin_convertvector(f, Doubles4);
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
    for (int b = 4; b < n; b *= 2)
        butterflyPass(re, im, n, b, plan.cosines.get() + b - 1, plan.sines.get() + b - 1);
}
