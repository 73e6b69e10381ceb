// SPDX-License-Identifier: GPL-3.0-or-later
// The Kaiser window and its Bessel series, against the standard library's Bessel function.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "dsp/kaiser_window.h"

using namespace veska;

TEST(BesselI0, MatchesTheStandardFunctionToTheSeriesTolerance)
{
    EXPECT_EQ(besselI0(0.0), 1.0);
    // Over the window's range (up to beta = 2 pi) the terms left out after the stop are far below
    // float precision.
    for (double x : {0.1, 1.0, 2.0 * M_PI * 0.6, 2.0 * M_PI}) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(besselI0(x) / std::cyl_bessel_i(0.0, x), 1.0, 1e-9);
    }
}

TEST(KaiserWindow, SumsToOneWithNonzeroEnds)
{
    const double beta = 2.0 * M_PI;
    // Odd length 5: indices -2..2 over 2.5, symmetric about the middle.
    const std::vector<float> w = kaiserWindow(5, 2.0);
    ASSERT_EQ(w.size(), 5u);
    EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0), 1.0, 1e-6);
    EXPECT_EQ(w[0], w[4]);
    EXPECT_EQ(w[1], w[3]);
    const double sum = 2 * std::cyl_bessel_i(0.0, beta * std::sqrt(1 - 0.64)) +
                       2 * std::cyl_bessel_i(0.0, beta * std::sqrt(1 - 0.16)) + std::cyl_bessel_i(0.0, beta);
    EXPECT_NEAR(w[2], std::cyl_bessel_i(0.0, beta) / sum, 1e-6);
    EXPECT_NEAR(w[0], std::cyl_bessel_i(0.0, beta * 0.6) / sum, 1e-6);
    EXPECT_GT(w[0], 0.0f);

    // Even length 4: indices -2..1 over 2; the first end reaches the edge, where I0(0) = 1.
    const std::vector<float> e = kaiserWindow(4, 2.0);
    const double evenSum = 1.0 + 2 * std::cyl_bessel_i(0.0, beta * std::sqrt(0.75)) + std::cyl_bessel_i(0.0, beta);
    EXPECT_NEAR(e[0], 1.0 / evenSum, 1e-6);
    EXPECT_NEAR(e[2], std::cyl_bessel_i(0.0, beta) / evenSum, 1e-6);

    const std::vector<float> large = kaiserWindow(2047, 2.0);
    EXPECT_NEAR(std::accumulate(large.begin(), large.end(), 0.0), 1.0, 1e-5);
    EXPECT_EQ(large[0], large[2046]);
    EXPECT_TRUE(kaiserWindow(0, 2.0).empty());
}
