// SPDX-License-Identifier: GPL-3.0-or-later
// The arithmetic behind the track pictures: frame counts, time axis, grid, projection, amplitudes.
#include "trackplot/plot_geometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using namespace veska;

// A stretch of n steps has n + 1 frame positions, so 24 steps take 25 lines with both edges
// included, and a stretch of no steps keeps the one line where its edges meet. A negative count
// gives none.
TEST(PlotGeometry, GridOnlyForStretchesBelowTwentyFiveSteps)
{
    EXPECT_EQ(gridLineCount(24), 25);
    EXPECT_EQ(gridLineCount(25), 0);
    EXPECT_EQ(gridLineCount(0), 1);
    EXPECT_EQ(gridLineCount(-3), 0);
}

// A step is 128 samples. Below 40 steps each frame gets a tick, both ends included, hence 39 + 1 =
// 40 ticks.
TEST(PlotGeometry, TimeAxisNumbersEveryFrameBelowFortySteps)
{
    const double sr = 44100;
    TimeAxis a = timeAxisFor(10, 39, true, sr);
    EXPECT_EQ(a.label, "TIME (SEC)");
    EXPECT_EQ(a.ticks, 40);
    EXPECT_EQ(a.decimals, 3);
    EXPECT_DOUBLE_EQ(a.first, 128.0 * 10 / sr);
    EXPECT_DOUBLE_EQ(a.step, 128.0 / sr);

    // From 40 steps on there are ticks only at the start, middle and end, so the spacing is half
    // the stretch: 128 × 40 / 88200 = 0.058 s.
    a = timeAxisFor(10, 40, true, sr);
    EXPECT_EQ(a.ticks, 3);
    EXPECT_EQ(a.decimals, 1);
    EXPECT_DOUBLE_EQ(a.step, 128.0 * 40 / (2 * sr));

    a = timeAxisFor(7, 39, false, sr);
    EXPECT_EQ(a.label, "Analysis Frames");
    EXPECT_EQ(a.ticks, 40);
    EXPECT_EQ(a.decimals, 0);
    EXPECT_DOUBLE_EQ(a.first, 7);
    EXPECT_DOUBLE_EQ(a.step, 1);

    // Counted in frames, the three ticks stand at 7, 57 and 107. The label changes along with the
    // tick rule.
    a = timeAxisFor(7, 100, false, sr);
    EXPECT_EQ(a.label, "Analysis Blocks");
    EXPECT_EQ(a.ticks, 3);
    EXPECT_DOUBLE_EQ(a.step, 50);

    // No steps: no 0/0 spacing reaches the axis.
    a = timeAxisFor(7, 0, true, sr);
    EXPECT_EQ(a.ticks, 0);
    EXPECT_EQ(a.step, 0);
}

// In floor coordinates x is counted in steps while y is not scaled by n. Frequency runs along the
// alpha edge, from minf at height sin(alpha) down to maxf at height 0, and time runs along the
// beta edge.
TEST(PlotGeometry, FloorCornersAndFullHeight)
{
    const double alpha = 60 * kDegreesToRadians, beta = 10 * kDegreesToRadians;
    const int n = 20;
    const View3D view = makeView3D(alpha, beta, 100, 1100, n, 500);
    const double sa = std::sin(alpha), ca = std::cos(alpha), sb = std::sin(beta), cb = std::cos(beta);

    PlotPoint p = floorPoint(view, 100, 0);
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_NEAR(p.y, sa, 1e-12);
    p = floorPoint(view, 1100, 0);
    EXPECT_NEAR(p.x, n * ca, 1e-12);
    EXPECT_NEAR(p.y, 0, 1e-12);
    p = floorPoint(view, 1100, n);
    EXPECT_NEAR(p.x, n * ca + n * cb, 1e-12);
    EXPECT_NEAR(p.y, sb, 1e-12);
    // maxamp at the low-frequency edge reaches height 2.
    p = projectPoint(view, 100, 0, 500);
    EXPECT_NEAR(p.y, 2.0, 1e-12);
    // The back wall is the minf edge. Step 5 at half of maxamp lies at 0.866 + 0.043 + 0.567 =
    // 1.476.
    p = backWallPoint(view, 5, 250);
    EXPECT_NEAR(p.x, 5 * cb, 1e-12);
    EXPECT_NEAR(p.y, sa + 5 * sb / n + 250 * (2 - sa) / 500, 1e-12);

    PlotPoint from, to;
    // A grid line keeps its step and crosses the floor from minf to maxf, so its ends differ by n
    // cos(alpha) in x and sin(alpha) in y.
    gridLine3D(view, 4, &from, &to);
    EXPECT_NEAR(from.x, 4 * cb, 1e-12);
    EXPECT_NEAR(from.y, sa + 4 * sb / n, 1e-12);
    EXPECT_NEAR(to.x, n * ca + 4 * cb, 1e-12);
    EXPECT_NEAR(to.y, 4 * sb / n, 1e-12);
}

TEST(PlotGeometry, DegenerateViewsKeepTheFloorFinite)
{
    // No steps, an empty frequency range and a maxamp of 0: the floor is still a place on the page.
    const View3D view = makeView3D(1.0, 0.2, 500, 500, 0, 0);
    PlotPoint from, to;
    gridLine3D(view, 0, &from, &to);
    EXPECT_TRUE(std::isfinite(from.y) && std::isfinite(to.y));
    const PlotPoint p = floorPoint(view, 700, 0);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
}

TEST(PlotGeometry, ThresholdRules)
{
    // Both ends must be strictly under the threshold, so 0 against 0 is not below. The
    // whole-magnitude rule drops the fraction first: 1.2 becomes 1, which is not below 0.001.
    const struct { ThresholdRule rule; double p, q, threshold; bool below; } cases[] = {
        {ThresholdRule::Below, 0.0005, 0.0009, 0.001, true},
        {ThresholdRule::Below, 0.0005, 0.002, 0.001, false},
        {ThresholdRule::Below, -5, -5, 0.001, true},  // signed comparison
        {ThresholdRule::Below, 0, 0, 0, false},
        {ThresholdRule::MagnitudeBelow, -5, -5, 0.001, false},
        {ThresholdRule::MagnitudeBelow, -0.0001, 0.0001, 0.001, true},
        {ThresholdRule::WholeMagnitudeBelow, 0.9, -0.9, 0.001, true},  // both truncate to 0
        {ThresholdRule::WholeMagnitudeBelow, 0.9, 1.2, 0.001, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.rule) << " " << c.p << " " << c.q);
        EXPECT_EQ(segmentBelowThreshold(c.rule, c.p, c.q, c.threshold), c.below);
    }
}

// A segment is outside when both ends lie at or beyond the same edge. One from 50 to 1200 has both
// ends out of range but crosses the plot, so it must be kept.
TEST(PlotGeometry, SegmentsBeyondOneFrequencyEdgeAreOutside)
{
    EXPECT_TRUE(segmentOutsideFrequencies(1000, 1200, 100, 1000));
    EXPECT_TRUE(segmentOutsideFrequencies(50, 100, 100, 1000));
    EXPECT_FALSE(segmentOutsideFrequencies(50, 1200, 100, 1000));
    EXPECT_FALSE(segmentOutsideFrequencies(999, 1200, 100, 1000));
}
