#include "dsp/hamming_window.h"

#include <cmath>
#include <numbers>

std::vector<float> hammingWindow(int n)
{
    std::vector<float> w(n > 0 ? n : 0);
    for (int i = 0; i < n; i++)
        w[i] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / n));
    return w;
}
