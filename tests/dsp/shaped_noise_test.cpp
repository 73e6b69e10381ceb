// SPDX-License-Identifier: GPL-3.0-or-later
// Noise shaped by band energies: its level per band, its repeatability and its envelope in time.
#include "dsp/shaped_noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace veska;

namespace {

constexpr double kRate = 44100;
const float kEdges[] = {0, 1000, 4000, 8000};

std::vector<float> noiseOf(const std::vector<float> &energies, const std::vector<double> &positions, size_t count,
                           uint64_t seed, size_t chunk)
{
    ShapedNoise noise;
    EXPECT_TRUE(startShapedNoise(noise, kEdges, 3, kRate, seed, energies, positions));
    std::vector<float> out(count);
    for (size_t at = 0; at < count; at += chunk) nextShapedNoise(noise, out.data() + at, std::min(chunk, count - at));
    return out;
}

double meanSquare(const std::vector<float> &x, size_t from, size_t to)
{
    double sum = 0;
    for (size_t n = from; n < to; ++n) sum += double(x[n]) * x[n];
    return sum / double(to - from);
}

// The power of x in [lowHz, highHz), by a plain DFT over a stretch (slow, exact).
double bandPower(const std::vector<float> &x, size_t from, size_t length, double lowHz, double highHz)
{
    double total = 0;
    for (size_t k = 1; k < length / 2; ++k) {
        const double hz = double(k) * kRate / double(length);
        if (hz < lowHz || hz >= highHz) continue;
        double re = 0, im = 0;
        for (size_t n = 0; n < length; ++n) {
            const double angle = 2 * M_PI * double(k) * double(n) / double(length);
            re += x[from + n] * std::cos(angle);
            im += x[from + n] * std::sin(angle);
        }
        total += 2 * (re * re + im * im) / (double(length) * double(length));
    }
    return total;
}

}  // namespace

TEST(ShapedNoise, EachBandHasTheMeanSquareAskedFor)
{
    // One steady frame: band 1 (1-4 kHz) at 100, band 2 (4-8 kHz) at 25, band 0 silent.
    const std::vector<float> noise = noiseOf({0, 100, 25}, {0}, 88200, 7, 88200);
    EXPECT_NEAR(meanSquare(noise, 0, noise.size()), 125, 125 * 0.05);
    EXPECT_NEAR(bandPower(noise, 10000, 4096, 1000, 4000), 100, 100 * 0.2);
    EXPECT_NEAR(bandPower(noise, 10000, 4096, 4000, 8000), 25, 25 * 0.2);
    EXPECT_LT(bandPower(noise, 10000, 4096, 50, 900), 1.0);
    EXPECT_LT(bandPower(noise, 10000, 4096, 8200, 22050), 0.5);
}

TEST(ShapedNoise, TheSeedAloneDecidesTheSamples)
{
    const std::vector<float> energies = {10, 10, 10};
    const std::vector<float> whole = noiseOf(energies, {0}, 20000, 99, 20000);
    for (const size_t chunk : {1, 127, 128, 513, 5000}) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(noiseOf(energies, {0}, 20000, 99, chunk), whole);
    }
    EXPECT_NE(noiseOf(energies, {0}, 20000, 100, 20000), whole);
}

// Any stretch made on its own, by one thread's scratch asked for stretches forwards and back, holds
// the stream's samples to the bit: a stretched note's noise made on several threads is the one made
// in order. The envelope changes (frames equal in place, a ramp) so that a frame looked up wrongly
// shows.
TEST(ShapedNoise, StretchesMadeApartAreTheStreamsSamples)
{
    const std::vector<float> energies = {0, 40, 5, 0, 40, 5, 30, 0, 60, 30, 0, 60, 2, 2, 2};
    const std::vector<double> positions = {0, 700, 700, 5000, 9000};
    const std::vector<float> stream = noiseOf(energies, positions, 14000, 11, 333);
    ShapedNoise noise;
    ASSERT_TRUE(startShapedNoise(noise, kEdges, 3, kRate, 11, energies, positions));
    NoiseScratch scratch;
    ASSERT_TRUE(makeNoiseScratch(scratch));
    const struct {
        int64_t first;
        size_t count;
    } stretches[] = {{0, 1}, {0, 512}, {511, 2}, {512, 512}, {1000, 3000}, {6000, 7999}, {300, 9000}, {13999, 1},
                     {4999, 2}, {0, 14000}, {700, 0}};
    for (const auto &stretch : stretches) {
        SCOPED_TRACE(stretch.first);
        std::vector<float> out(stretch.count);
        shapedNoiseRange(noise, scratch, stretch.first, stretch.count, out.data());
        EXPECT_EQ(out, std::vector<float>(stream.begin() + stretch.first,
                                          stream.begin() + stretch.first + long(stretch.count)));
    }
}

TEST(ShapedNoise, LevelFollowsTheFramesInTime)
{
    // Silent until sample 20000, loud from 40000 on, a ramp between.
    const std::vector<float> noise = noiseOf({0, 0, 0, 0, 0, 0, 50, 50, 50, 50, 50, 50}, {0, 20000, 40000, 80000},
                                             80000, 3, 4096);
    EXPECT_LT(meanSquare(noise, 0, 19000), 0.01);
    EXPECT_NEAR(meanSquare(noise, 29000, 31000), 75, 75 * 0.3);
    EXPECT_NEAR(meanSquare(noise, 45000, 80000), 150, 150 * 0.05);
}
