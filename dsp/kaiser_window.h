// SPDX-License-Identifier: GPL-3.0-or-later
// The Kaiser window and the Bessel function it is built from.
#pragma once

#include <vector>

namespace veska {

// Modified Bessel function of order 0 by its power series: the sum of ((x/2)^i / i!)^2, stopped
// after the first term whose unsquared value is at most 1e-6 of the sum including it.
double besselI0(double x);

// Kaiser window of length points with shape alpha (beta = alpha * pi), scaled to sum to 1. The
// index runs from -(length-1)/2 for odd lengths (-length/2 for even) and is divided by length/2,
// so the end values are not zero.
std::vector<float> kaiserWindow(int length, double alpha);

}  // namespace veska
