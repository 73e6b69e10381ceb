// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/fft.h"
#include "dsp/hamming_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace veska;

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

// The kernel is e^(+2 pi i n k / N): a cosine of phase phi shows as (N/2)(cos phi, -sin phi), and
// every other bin but the mirror N - k0 stays empty.
TEST(Fft, CosineGivesHalfLengthAtItsBinWithConjugatePhase)
{
    const struct { int order; int bin; double phase; } cases[] = {
        {7, 5, 0.0}, {7, 5, 1.0}, {7, 17, -2.5}, {2, 1, 0.7}, {11, 300, 3.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "order " << c.order << " bin " << c.bin << " phase " << c.phase);
        const int n = 2 << c.order;
        std::vector<float> re(n), im(n);
        for (int i = 0; i < n; i++)
            re[i] = float(std::cos(2 * std::numbers::pi * c.bin * i / n + c.phase));
        fft(re.data(), im.data(), c.order);
        // Float storage between passes: errors grow with log N, well below 1e-5 of N/2.
        const double tolerance = 1e-5 * n;
        EXPECT_NEAR(re[c.bin], n / 2.0 * std::cos(c.phase), tolerance);
        EXPECT_NEAR(im[c.bin], -n / 2.0 * std::sin(c.phase), tolerance);
        EXPECT_NEAR(std::atan2(-im[c.bin], re[c.bin]), c.phase, 1e-4);
        for (int k = 0; k < n; k++) {
            if (k == c.bin || k == n - c.bin)
                continue;
            EXPECT_NEAR(std::hypot(re[k], im[k]), 0.0, tolerance) << k;
        }
    }
}

TEST(Fft, ImaginaryInputIsIgnored)
{
    const int order = 6, n = 2 << order;
    std::vector<float> input(n);
    for (int i = 0; i < n; i++)
        input[i] = float(std::sin(0.37 * i) + 0.25 * (i % 5));
    std::vector<float> re1 = input, im1(n, 0.0f);
    std::vector<float> re2 = input, im2(n);
    for (int i = 0; i < n; i++)
        im2[i] = float(1e6 * (i + 1));
    fft(re1.data(), im1.data(), order);
    fft(re2.data(), im2.data(), order);
    EXPECT_EQ(re1, re2);
    EXPECT_EQ(im1, im2);
}

TEST(Fft, MatchesDirectSumOnIrregularInput)
{
    const int order = 4, n = 2 << order;
    std::vector<float> re(n), im(n);
    for (int i = 0; i < n; i++)
        re[i] = float((i * 7919 % 23) - 11);
    const std::vector<float> x = re;
    fft(re.data(), im.data(), order);
    for (int k = 0; k < n; k++) {
        double sr = 0, si = 0;
        for (int i = 0; i < n; i++) {
            sr += x[i] * std::cos(2 * std::numbers::pi * i * k / n);
            si += x[i] * std::sin(2 * std::numbers::pi * i * k / n);
        }
        EXPECT_NEAR(re[k], sr, 1e-3) << k;
        EXPECT_NEAR(im[k], si, 1e-3) << k;
    }
}

// The planned transforms must give the plain one's floats exactly (the even-bin one for the bins it
// computes), for every length the vector code treats differently: shorter than a group of four, one
// group, spans below and above four, and the last pass of the even bins cut short or not.
TEST(FftPlan, GivesThePlainTransformBitForBit)
{
    for (int order = 0; order <= 11; order++) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        const int n = 2 << order;
        FftPlan plan;
        ASSERT_TRUE(makeFftPlan(order, &plan));
        std::vector<float> input(n);
        for (int i = 0; i < n; i++)
            input[i] = float(1000 * std::sin(0.37 * i * i) + 7.0 * (i % 5) - 3.0);
        std::vector<float> re1 = input, im1(n, 0.0f);
        fft(re1.data(), im1.data(), order);
        // Twice with the same plan: the second transform starts afresh.
        for (int pass = 0; pass < 2; pass++) {
            std::vector<float> re2 = input, im2(n, 123.0f);
            fft(re2.data(), im2.data(), plan);
            EXPECT_EQ(re1, re2);
            EXPECT_EQ(im1, im2);
        }
        for (const int lastBin : {0, 2, n / 4, n / 2 - 2}) {
            if (lastBin < 0 || lastBin >= n / 2)
                continue;
            SCOPED_TRACE(testing::Message() << "even bins to " << lastBin);
            std::vector<float> re3 = input, im3(n, -5.0f);
            fftEvenBins(re3.data(), im3.data(), lastBin, plan);
            for (int k = 0; k <= lastBin; k += 2) {
                EXPECT_EQ(re3[k], re1[k]) << k;
                EXPECT_EQ(im3[k], im1[k]) << k;
            }
        }
    }
}

TEST(BitReverseCounter, VisitsIndicesInBitReversedOrder)
{
    BitReverseCounter counter = makeBitReverseCounter(8);
    std::vector<int> seen;
    for (int i = 0; i < 8; i++)
        seen.push_back(nextBitReversed(counter));
    EXPECT_EQ(seen, (std::vector<int>{0, 4, 2, 6, 1, 5, 3, 7}));
}

TEST(HammingWindow, IsPeriodic)
{
    float w[4];
    hammingWindow(w, 4);
    EXPECT_FLOAT_EQ(w[0], 0.08f);
    EXPECT_FLOAT_EQ(w[1], 0.54f);
    EXPECT_FLOAT_EQ(w[2], 1.0f);
    EXPECT_FLOAT_EQ(w[3], 0.54f);
}

}  // namespace
