// SPDX-License-Identifier: GPL-3.0-or-later
// The Kaiser window and its Bessel series.
#include "dsp/kaiser_window.h"

#include <cmath>

#include "base/math_constants.h"

namespace veska {

// Sums the squared terms of a Bessel series to shape a window, then divides by the total so the
// samples sum to 1.
double besselI0(double x)
{
    const double half = x / 2.0;
    double sum = 1.0;  // the term for i = 0
    double term = 1.0;
    for (int i = 1; i < 1000; ++i) {
        // The running product gives half^i / i! without forming a factorial, which would overflow:
        // for x = 2 the terms are 1, 0.5, 0.1667.
        term *= half / i;
        sum += term * term;
        if (term <= 1e-6 * sum) break;
    }
    return sum;
}

std::vector<float> kaiserWindow(int length, double alpha)
{
    if (length <= 0) return {};
    const double beta = alpha * kPi;
    const double i0Beta = besselI0(beta);
    const double halfLength = length / 2.0;
    // Length 4 gives ratios -1, -0.5, 0, 0.5; length 5 gives -0.8 to 0.8, symmetric about 0.
    const int first = length % 2 == 1 ? -(length - 1) / 2 : -length / 2;
    std::vector<double> values(static_cast<size_t>(length), 0.0);
    double total = 0.0;
    for (int k = 0; k < length; ++k) {
        const double ratio = (first + k) / halfLength;
        const double inside = 1.0 - ratio * ratio;
        values[size_t(k)] = besselI0(beta * std::sqrt(inside > 0.0 ? inside : 0.0)) / i0Beta;
        total += values[size_t(k)];
    }
    std::vector<float> window(static_cast<size_t>(length));
    for (int k = 0; k < length; ++k) window[size_t(k)] = float(values[size_t(k)] / total);
    return window;
}

}  // namespace veska
