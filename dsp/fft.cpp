#include "dsp/fft.h"

#include <cmath>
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
        const double theta = std::numbers::pi / b;
        const double s = std::sin(theta / 2.0);
        const double alpha = 2.0 * s * s;
        const double beta = std::sin(theta);
        double wr = 1.0;
        double wi = 0.0;
        double dr = alpha;
        double di = beta;
        for (int k = 0; k < b; k++) {
            for (int j = k; j < n; j += 2 * b) {
                const double xr = re[j + b];
                const double xi = im[j + b];
                const double tr = wr * xr - wi * xi;
                const double ti = wr * xi + wi * xr;
                const double ur = re[j];
                const double ui = im[j];
                re[j + b] = static_cast<float>(ur - tr);
                im[j + b] = static_cast<float>(ui - ti);
                re[j] = static_cast<float>(ur + tr);
                im[j] = static_cast<float>(ui + ti);
            }
            // Trigonometric recurrence: w = (cos k theta, sin k theta) without sine calls per step.
            dr -= 2.0 * alpha * wr;
            di -= 2.0 * alpha * wi;
            wr += dr;
            wi += di;
        }
    }
}
