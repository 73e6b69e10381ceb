// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/vector_atan2.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace veska;

namespace {

// Distance in representable doubles between two values of the same sign (or zeros).
int64_t ulpsApart(double a, double b)
{
    int64_t ia, ib;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    if (ia < 0) ia = std::numeric_limits<int64_t>::min() - ia;
    if (ib < 0) ib = std::numeric_limits<int64_t>::min() - ib;
    return ia > ib ? ia - ib : ib - ia;
}

// Every quadrant, ratios from 1e-30 to 1e30, the edges of the ranges the arctangent is split into
// (0.66 and tan(3 pi / 8)), ratios that overflow or underflow, subnormal arguments; some counts leave
// a tail of fewer than four.
TEST(VectorAtan2, WithinOneUnitInTheLastPlaceOfTheLibrary)
{
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), exponent(-30.0, 30.0);
    std::vector<double> y, x;
    for (int i = 0; i < 200000; ++i) {
        y.push_back(unit(random) * std::pow(10.0, exponent(random)));
        x.push_back(unit(random) * std::pow(10.0, exponent(random)));
    }
    for (double ratio : {0.66, 2.414213562373095, 1.0, 1e-300, 1e300}) {
        for (int i = -50; i <= 50; ++i) {
            const double t = ratio * (1.0 + 1e-15 * i);
            y.push_back(t * (i % 2 ? -1.0 : 1.0));
            x.push_back(i % 3 ? 1.0 : -1.0);
        }
    }
    for (double huge : {1e308, 4.9e-324, 2.2e-308}) {
        y.push_back(huge);
        x.push_back(3e-300);
        y.push_back(-3e-300);
        x.push_back(huge);
    }
    for (size_t count : {y.size(), y.size() - 1, size_t(3)}) {
        std::vector<double> out(count);
        atan2Many(y.data(), x.data(), out.data(), count);
        for (size_t i = 0; i < count; ++i) {
            ASSERT_LE(ulpsApart(out[i], std::atan2(y[i], x[i])), 1) << y[i] << " " << x[i];
        }
    }
}

// Where the sign of a zero or an infinity decides the angle, the values are the library's own.
TEST(VectorAtan2, ZerosInfinitiesAndNansAreTheLibrarys)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double specials[] = {0.0, -0.0, inf, -inf, nan, 1.5, -1.5};
    std::vector<double> y, x;
    for (double a : specials)
        for (double b : specials) {
            y.push_back(a);
            x.push_back(b);
        }
    std::vector<double> out(y.size());
    atan2Many(y.data(), x.data(), out.data(), y.size());
    for (size_t i = 0; i < y.size(); ++i) {
        const double want = std::atan2(y[i], x[i]);
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(out[i])) << y[i] << " " << x[i];
        else
            EXPECT_EQ(std::signbit(out[i]), std::signbit(want)) << y[i] << " " << x[i];
        if (!std::isnan(want)) {
            EXPECT_EQ(out[i], want) << y[i] << " " << x[i];
        }
    }
}

// harmex works in place: the angles overwrite the numerators.
TEST(VectorAtan2, WorksInPlace)
{
    std::vector<double> y = {1, -2, 3, -4, 5, 0.5, -0.25}, x = {2, 2, -2, -2, 1e-3, -7, 0};
    std::vector<double> want(y.size());
    for (size_t i = 0; i < y.size(); ++i) want[i] = std::atan2(y[i], x[i]);
    atan2Many(y.data(), x.data(), y.data(), y.size());
    for (size_t i = 0; i < y.size(); ++i) EXPECT_LE(ulpsApart(y[i], want[i]), 1) << i;
}

// Bit for bit the C library's float atan2 (the peaks' phases of trackex stay what they were): every
// quadrant, ratios across the ranges the arctangent is split into and their edges (7/16, 11/16,
// 19/16, 39/16), x = 1, ratios beyond 2^20, zeros of both signs, subnormals, infinities and NaNs;
// counts that leave a tail of fewer than eight.
TEST(VectorAtan2Float, TheSameBitsAsTheLibrary)
{
    std::mt19937 random(13);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), exponent(-12.0f, 12.0f);
    std::vector<float> y, x;
    for (int i = 0; i < 400000; ++i) {
        y.push_back(unit(random) * std::exp2(exponent(random)));
        x.push_back(unit(random) * std::exp2(exponent(random)));
    }
    for (float edge : {0.4375f, 0.6875f, 1.1875f, 2.4375f, 1.0f, 0x1p20f, 0x1p21f, 0x1p-20f, 0x1p-21f}) {
        float t = edge;
        for (int i = 0; i < 40; ++i) t = std::nextafter(t, 0.0f);
        for (int i = 0; i < 80; ++i, t = std::nextafter(t, 1e30f)) {
            y.push_back(i % 2 ? -t : t);
            x.push_back(i % 4 < 2 ? 1.0f : -1.0f);
            y.push_back(3.0f * (i % 3 ? t : -t));
            x.push_back(i % 5 < 2 ? 3.0f : -3.0f);
        }
    }
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    for (float a : {0.0f, -0.0f, 1e-40f, -1e-40f, inf, -inf, nan, 1.0f, -2.5f})
        for (float b : {0.0f, -0.0f, 1e-40f, inf, -inf, nan, 1.0f, -2.5f, 0.75f}) {
            y.push_back(a);
            x.push_back(b);
        }
    for (size_t count : {y.size(), y.size() - 3, size_t(5)}) {
        std::vector<float> out(count);
        atan2fMany(y.data(), x.data(), out.data(), count);
        for (size_t i = 0; i < count; ++i) {
            const float want = std::atan2(y[i], x[i]);
            if (std::isnan(want))
                ASSERT_TRUE(std::isnan(out[i])) << y[i] << " " << x[i];
            else
                ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(want)) << y[i] << " " << x[i];
        }
    }
}

}  // namespace
