// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/hamming_window.h"

#include <cmath>
#include <numbers>

namespace veska {

// Dividing by n rather than n - 1 makes the window periodic: it starts at 0.08 and, for even n,
// peaks at n / 2.
void hammingWindow(float *window, int n)
{
    for (int i = 0; i < n; i++)
        window[i] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / n));
}

}  // namespace veska
