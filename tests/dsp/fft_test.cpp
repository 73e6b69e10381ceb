#include "dsp/fft.h"
#include "dsp/hamming_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

TEST(Fft, TwoPointTransformIsSumAndDifference)
{
    float re[2] = {3.0f, 1.25f};
    float im[2] = {7.0f, -9.0f};
    fft(re, im, 0);
    EXPECT_FLOAT_EQ(re[0], 4.25f);
    EXPECT_FLOAT_EQ(re[1], 1.75f);
    EXPECT_EQ(im[0], 0.0f);
    EXPECT_EQ(im[1], 0.0f);
}

TEST(Fft, ConstantInputGoesToBinZero)
{
    const int n = 64;
    std::vector<float> re(n, 0.5f), im(n, 0.0f);
    fft(re.data(), im.data(), 5);
    EXPECT_NEAR(re[0], n * 0.5f, 1e-4);
    for (int k = 0; k < n; k++) {
        if (k != 0) {
            EXPECT_NEAR(re[k], 0.0f, 1e-4) << k;
        }
        EXPECT_NEAR(im[k], 0.0f, 1e-4) << k;
    }
}
}
