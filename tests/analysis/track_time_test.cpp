// SPDX-License-Identifier: GPL-3.0-or-later
// Where partial-track frames lie, and the de-emphasis that undoes their measurement's emphasis.
#include "analysis/track_time.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "analysis/track_emphasis.h"
#include "base/math_constants.h"

using namespace veska;

namespace {

AnalysisHeader trackHeader(int32_t fftLength, int32_t leadFrames)
{
    AnalysisHeader h;
    h.analysis_format = "MQ";
    h.fft_length = fftLength;
    h.harmonic_count = leadFrames;
    h.frame_period = 128.0f / 44100.0f;
    return h;
}

}  // namespace

TEST(TrackTime, FramesForSecondsRoundsAndSurvivesDamagedPeriods)
{
    const struct { float seconds, period; int frames; } cases[] = {
        {1.0f, 128.0f / 44100.0f, 345},  // 344.53 rounds up
        {0.0f, 0.01f, 0},
        {0.014f, 0.01f, 1},
        {0.016f, 0.01f, 2},
        {1.0f, 0.0f, INT_MAX},  // a header with no frame period
        {0.0f, 0.0f, 0},        // 0/0
        {-1.0f, 0.0f, INT_MIN},
        {1.0f, NAN, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s / " << c.period);
        EXPECT_EQ(framesForSeconds(c.seconds, c.period), c.frames);
    }
}

// The lead frames must bring the first measured frame's window centre, 128 × −lead + N/4 − 1, to
// sample 0 or before, and no more than one hop before it.
TEST(TrackTime, LeadFramesPutFrameZeroJustBeforeTheFirstSample)
{
    for (int32_t n = 16; n <= 65536; n *= 2) {
        SCOPED_TRACE(n);
        const int32_t lead = leadFramesFromFirstSample(n);
        const AnalysisHeader h = trackHeader(n, lead);
        const double centre = (firstFrameTime(h) + 1) * 128;
        EXPECT_DOUBLE_EQ(centre, 128.0 * -lead + n / 4 - 1);
        EXPECT_LE(centre, 0);
        EXPECT_GT(centre, -128);
    }
    EXPECT_EQ(leadFramesFromFirstSample(4096), 8);
    EXPECT_EQ(leadFramesFromFirstSample(512), 1);
}

TEST(TrackTime, ADamagedLeadCountReadsAsNone)
{
    for (const int32_t stored : {-1, INT32_MIN, kMaxLeadFrames + 1, INT32_MAX}) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(leadFrameCount(trackHeader(4096, stored)), 0);
        EXPECT_DOUBLE_EQ(firstFrameTime(trackHeader(4096, stored)), preRollFrameTime(4096));
    }
}

TEST(TrackTime, ListingsAndPlotsKeepTimeZeroAtTheUsualFirstFrame)
{
    const AnalysisHeader plain = trackHeader(4096, 0);
    const AnalysisHeader led = trackHeader(4096, 7);
    const float period = plain.frame_period;
    EXPECT_EQ(trackFrameAtTime(1.0f, plain), 345);
    EXPECT_EQ(trackFrameAtTime(1.0f, led), 352);
    EXPECT_EQ(trackFrameAtTime(-7 * period, led), 0);
    EXPECT_EQ(trackFrameAtTime(1.0f, trackHeader(4096, kMaxLeadFrames)), 345 + kMaxLeadFrames);

    EXPECT_EQ(listingStartTime(plain, 0), 0.0f);
    EXPECT_EQ(listingStartTime(plain, 10), 0.0f);
    EXPECT_FLOAT_EQ(listingStartTime(led, 0), -7 * period);
    EXPECT_FLOAT_EQ(listingStartTime(led, 5), -2 * period);
    EXPECT_EQ(listingStartTime(led, 7), 0.0f);
}

TEST(TrackEmphasis, UndoesThePreEmphasisFilter)
{
    EXPECT_NEAR(deEmphasisedAmplitude(1.0, 0, 44100), 1 / 0.05, 1e-9);
    EXPECT_NEAR(deEmphasisedAmplitude(1.0, 22050, 44100), 1 / 1.95, 1e-9);
    // |1 - 0.95 e^(-jw)| at a quarter of the sample rate is sqrt(1 + 0.95^2).
    EXPECT_NEAR(deEmphasisedAmplitude(2.0, 11025, 44100), 2 / std::sqrt(1.9025), 1e-9);
    EXPECT_NEAR(deEmphasisPhase(0, 44100), 0, 1e-12);
    EXPECT_NEAR(deEmphasisPhase(11025, 44100), -std::atan(0.95), 1e-12);
    // The time-domain step and the gain agree on a steady sine.
    double peak = 0;
    float y = 0;
    for (int n = 0; n < 4000; ++n) {
        y = deEmphasisStep(float(std::cos(kTwoPi * 1000.0 * n / 44100)), y);
        if (n > 2000) peak = std::fmax(peak, std::fabs(y));
    }
    EXPECT_NEAR(peak, deEmphasisedAmplitude(1.0, 1000, 44100), 0.01 * peak);
}
