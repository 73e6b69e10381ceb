// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/real_fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/fft.h"

using namespace veska;

namespace {

// FFTW's transform beside our radix-2 one, whose sign convention it takes: the same values to float
// rounding, on every length trackex can ask for, and bins 0 and N/2 real; the input is left as it
// was (trackex leaves the zeros of the half no window reaches in its buffer from frame to frame).
TEST(RealFft, AgreesWithTheRadixTwoTransformAtEveryLength)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (int order = 0; order <= 15; ++order) {
        SCOPED_TRACE(order);
        const int n = 2 << order;
        RealFft transform;
        ASSERT_TRUE(makeRealFft(n, &transform));
        FftwFloats input = makeFftwFloats(size_t(n)), spectrum = makeFftwFloats(size_t(n) + 2);
        FftwFloats re = makeFftwFloats(size_t(n) / 2 + 1), im = makeFftwFloats(size_t(n) / 2 + 1);
        std::vector<float> refRe(static_cast<size_t>(n)), refIm(static_cast<size_t>(n));
        double energy = 0.0;
        for (int i = 0; i < n; ++i) {
            input[size_t(i)] = refRe[size_t(i)] = sample(random);
            energy += double(refRe[size_t(i)]) * refRe[size_t(i)];
        }
        fft(refRe.data(), refIm.data(), order);
        const std::vector<float> given(input.get(), input.get() + n);
        realFft(transform, input.get(), spectrum.get(), re.get(), im.get());
        EXPECT_TRUE(std::equal(given.begin(), given.end(), input.get()));
        // Rounding of either transform grows with the size of the values and the passes.
        const double bound = 1e-6 * std::sqrt(energy) * (order + 2);
        for (int k = 0; k <= n / 2; ++k) {
            ASSERT_NEAR(re[size_t(k)], refRe[size_t(k)], bound) << k;
            ASSERT_NEAR(im[size_t(k)], refIm[size_t(k)], bound) << k;
        }
        EXPECT_EQ(im[0], 0.0f);
        EXPECT_EQ(im[size_t(n / 2)], 0.0f);
    }
}

TEST(RealFft, RefusesLengthsItCannotTake)
{
    RealFft transform;
    for (int n : {0, 1, 7, -4}) EXPECT_FALSE(makeRealFft(n, &transform)) << n;
}

// The transform of a frame does not depend on the buffers: a plan serves every thread's own.
TEST(RealFft, OnePlanServesSeveralBuffers)
{
    const int n = 512;
    RealFft transform;
    ASSERT_TRUE(makeRealFft(n, &transform));
    FftwFloats a = makeFftwFloats(n), b = makeFftwFloats(n), spectrum = makeFftwFloats(n + 2);
    FftwFloats re1 = makeFftwFloats(n / 2 + 1), im1 = makeFftwFloats(n / 2 + 1);
    FftwFloats re2 = makeFftwFloats(n / 2 + 1), im2 = makeFftwFloats(n / 2 + 1);
    for (int i = 0; i < n; ++i) a[size_t(i)] = b[size_t(i)] = float(std::cos(2 * std::numbers::pi * 5 * i / n + 0.4));
    realFft(transform, a.get(), spectrum.get(), re1.get(), im1.get());
    realFft(transform, b.get(), spectrum.get(), re2.get(), im2.get());
    for (int k = 0; k <= n / 2; ++k) {
        EXPECT_EQ(re1[size_t(k)], re2[size_t(k)]);
        EXPECT_EQ(im1[size_t(k)], im2[size_t(k)]);
    }
    // A cosine of phase 0.4 at bin 5: (N/2)(cos 0.4, -sin 0.4), as fft() gives it.
    EXPECT_NEAR(re1[5], n / 2 * std::cos(0.4), 1e-3);
    EXPECT_NEAR(im1[5], -n / 2 * std::sin(0.4), 1e-3);
}

}  // namespace
