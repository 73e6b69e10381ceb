// SPDX-License-Identifier: GPL-3.0-or-later
// Cutting frames out of the steady part of an analysis.
#include "synth/shorten_analysis.h"

#include <gtest/gtest.h>

using namespace veska;

namespace {

// Every value names its frame and harmonic, so moved frames can be recognised.
HarmonicData numberedAnalysis(int frames, int harmonics, float framePeriod)
{
    HarmonicData data;
    data.harmonicCount = harmonics;
    data.rowWidth = harmonics + 1;
    data.frameCount = frames;
    data.header.frame_period = framePeriod;
    data.header.duration = float(frames) * framePeriod;
    data.amplitude.assign(size_t(frames) * data.rowWidth, 0.0f);
    data.deviation.assign(size_t(frames) * data.rowWidth, 0.0f);
    for (int j = 0; j < frames; ++j)
        for (int k = 1; k <= harmonics; ++k) {
            data.amplitude[size_t(j) * data.rowWidth + k] = float(j * 100 + k);
            data.deviation[size_t(j) * data.rowWidth + k] = -float(j) - 0.5f * float(k);
        }
    return data;
}

TEST(ShortenAnalysis, CutsTheSteadyPartWithASmoothCrossFade)
{
    // 200 frames of 0.01 s, attack to 0.2 s, decay from 1.6 s, shortened from 2.0 to 1.3 s.
    const float t1 = 0.2f, t2 = 1.6f, dur = 1.3f;
    const float tf2 = steadyFraction(2.0f, dur, t1, t2);
    EXPECT_NEAR(tf2, 0.5f, 1e-6);
    const ShortenPlan plan = planShortening(t1, t2, tf2, 0.01f, 200);
    ASSERT_TRUE(plan.fits);
    EXPECT_EQ(plan.c1, 20);
    EXPECT_EQ(plan.c2, 160);
    EXPECT_EQ(plan.removed, 70);
    EXPECT_EQ(plan.fadeEnd, 90);

    const HarmonicData loaded = numberedAnalysis(200, 30, 0.01f);
    HarmonicData data = loaded;
    shortenAnalysis(data, {0.0f, t1, t2, 2.0f}, {1.0f, tf2, 1.0f});
    EXPECT_EQ(data.frameCount, 130);
    EXPECT_FLOAT_EQ(data.header.duration, 1.29f);

    // All 30 harmonics are edited, whatever number is synthesised later.
    auto a = [](const HarmonicData &d, int j, int k) { return d.amplitude[size_t(j) * d.rowWidth + k]; };
    auto dv = [](const HarmonicData &d, int j, int k) { return d.deviation[size_t(j) * d.rowWidth + k]; };
    for (int k = 1; k <= 30; ++k) {
        SCOPED_TRACE(k);
        for (int j = 0; j <= 20; ++j) EXPECT_EQ(a(data, j, k), a(loaded, j, k)) << j;  // attack, and w = 0 at c1
        for (int j = 90; j < 130; ++j) {
            EXPECT_EQ(a(data, j, k), a(loaded, j + 70, k)) << j;
            EXPECT_EQ(dv(data, j, k), dv(loaded, j + 70, k)) << j;
        }
        // Inside the fade the weight of the later frame rises along x²(3 − 2x), x = (j − 20) / 70.
        for (const int j : {35, 55, 89}) {
            const double x = (j - 20) / 70.0, w = x * x * (3 - 2 * x);
            EXPECT_NEAR(a(data, j, k), a(loaded, j, k) * (1 - w) + a(loaded, j + 70, k) * w, 1e-3) << j;
            EXPECT_NEAR(dv(data, j, k), dv(loaded, j, k) * (1 - w) + dv(loaded, j + 70, k) * w, 1e-4) << j;
        }
    }
    // The fade is monotone: each frame moves further toward the later one.
    for (int j = 21; j < 90; ++j) EXPECT_GT(a(data, j, 1), a(data, j - 1, 1)) << j;
}

TEST(ShortenAnalysis, TheFullDurationLeavesTheAnalysisAsItIs)
{
    const float tf2 = steadyFraction(2.0f, 2.0f, 0.2f, 1.6f);
    EXPECT_EQ(tf2, 1.0f);
    const HarmonicData loaded = numberedAnalysis(200, 4, 0.01f);
    HarmonicData data = loaded;
    shortenAnalysis(data, {0.0f, 0.2f, 1.6f, 2.0f}, {1.0f, tf2, 1.0f});
    EXPECT_EQ(data.frameCount, 200);
    EXPECT_EQ(data.amplitude, loaded.amplitude);
    EXPECT_EQ(data.deviation, loaded.deviation);
}

TEST(ShortenAnalysis, BoundariesOutsideTheFramesChangeNothing)
{
    const struct {
        const char *what;
        float t1, t2, framePeriod;
    } cases[] = {
        {"t2 past the last frame", 0.2f, 2.5f, 0.01f},
        {"no frame period", 0.2f, 1.6f, 0.0f},
        {"negative frame period", 0.2f, 1.6f, -0.01f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(planShortening(c.t1, c.t2, 0.5f, c.framePeriod, 200).fits);
        HarmonicData data = numberedAnalysis(200, 3, c.framePeriod);
        const HarmonicData loaded = data;
        shortenAnalysis(data, {0.0f, c.t1, c.t2, 2.0f}, {1.0f, 0.5f, 1.0f});
        EXPECT_EQ(data.frameCount, 200);
        EXPECT_EQ(data.amplitude, loaded.amplitude);
    }
    // t2 on the frame count itself still fits: the cut reads frames up to c2 − 1.
    EXPECT_TRUE(planShortening(0.2f, 2.0f, 0.5f, 0.01f, 200).fits);
}

}  // namespace
