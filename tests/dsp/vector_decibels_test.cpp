// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/vector_decibels.h"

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

// Bit for bit the values one at a time: squared magnitudes over the whole float range, those next
// to 1 (0 dB, where the value is smallest), exact powers of ten and of two and their neighbours,
// the mantissas either side of the split at sqrt(2), and the values the library answers itself
// (zero, subnormal, infinite, NaN, negative), values next to halfway between two floats; counts
// that leave a tail.
TEST(VectorDecibels, TheSameBitsAsOneAtATime)
{
    std::mt19937 random(9);
    std::uniform_int_distribution<uint32_t> anyPositive(0, 0x7f7fffffu);
    std::vector<float> p;
    for (int i = 0; i < 400000; ++i) {
        const uint32_t bits = anyPositive(random);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        p.push_back(v);
    }
    for (float centre : {1.0f, 10.0f, 1e10f, 1e-10f, 0.5f, 2.0f, 1.41421356f, 0.70710678f, 1e30f, 1e-30f}) {
        float v = centre;
        for (int i = 0; i < 300; ++i) v = std::nextafter(v, 0.0f);
        for (int i = 0; i < 600; ++i, v = std::nextafter(v, 1e38f)) p.push_back(v);
    }
    // Squared magnitudes whose dB value lies within 1e-15 of it from halfway between two floats,
    // found by a search over every float: a vector value a little off would round the other way.
    for (uint32_t bits : {0x08aea356u, 0x0ffa57bbu, 0x1458e26du, 0x14fecd1au, 0x150ee921u, 0x17fa3603u, 0x1a195ebdu,
                          0x1ab6d26eu, 0x1c3dcd17u, 0x1fc1b1e5u, 0x2573293fu, 0x278f251fu}) {
        float v;
        std::memcpy(&v, &bits, sizeof v);
        for (int copy = 0; copy < 4; ++copy) p.push_back(v);  // in every lane
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (float special : {0.0f, -0.0f, 1e-45f, 1e-39f, std::numeric_limits<float>::min(),
                          std::numeric_limits<float>::max(), inf, -1.0f, -inf, std::nanf("")})
        p.push_back(special);
    for (size_t count : {p.size(), p.size() - 1, size_t(3)}) {
        std::vector<float> out(count);
        powerDbMany(p.data(), out.data(), count);
        for (size_t i = 0; i < count; ++i) {
            const float want = float(10.0 * std::log10(double(p[i])));
            ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(want)) << p[i];
        }
    }
}

TEST(VectorDecibels, WorksInPlace)
{
    std::vector<float> p = {1.0f, 100.0f, 3.5f, 0.0f, 1e-20f, 7e7f, 2.0f};
    std::vector<float> want;
    for (float v : p) want.push_back(powerDb(v));
    powerDbMany(p.data(), p.data(), p.size());
    for (size_t i = 0; i < p.size(); ++i) EXPECT_EQ(std::bit_cast<uint32_t>(p[i]), std::bit_cast<uint32_t>(want[i])) << i;
}

}  // namespace
