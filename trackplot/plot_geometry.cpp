// SPDX-License-Identifier: GPL-3.0-or-later
// The arithmetic of a track picture.
#include "trackplot/plot_geometry.h"

#include <climits>
#include <cmath>

#include "analysis/track_frame.h"
#include "base/math_constants.h"

namespace veska {

// Turns frame numbers, frequencies and amplitudes into plot coordinates and axis values, and
// decides which segments are left out. A View3D is built first, and the 3D functions read their
// sines, cosines and ranges from it. Frequencies are reduced to a fraction of the range, then
// projectFraction adds the shares of time and amplitude, so points, floor, back wall and grid
// lines agree. The functions keep no state between calls.
int clampToInt(double value)
{
    if (std::isnan(value)) return 0;
    // The limits are tested before the cast because converting a double outside the int range is
    // undefined. Infinities end at the limits too.
    if (value >= double(INT_MAX)) return INT_MAX;
    if (value <= double(INT_MIN)) return INT_MIN;
    return int(value);
}

bool belowThreshold(ThresholdRule rule, double amp, double threshold)
{
    switch (rule) {
    case ThresholdRule::Below: return amp < threshold;
    case ThresholdRule::MagnitudeBelow: return std::fabs(amp) < threshold;
    // Truncation comes before the comparison: with a threshold of 2.5, an amplitude of -2.9
    // becomes 2 and falls below, while MagnitudeBelow would keep it.
    case ThresholdRule::WholeMagnitudeBelow: return std::trunc(std::fabs(amp)) < threshold;
    }
    return false;
}

bool segmentBelowThreshold(ThresholdRule rule, double ampP, double ampQ, double threshold)
{
    return belowThreshold(rule, ampP, threshold) && belowThreshold(rule, ampQ, threshold);
}

bool segmentOutsideFrequencies(double freqP, double freqQ, double minf, double maxf)
{
    // A segment that crosses the whole range, from under minf to over maxf, is kept, while one
    // lying exactly along an edge is left out.
    return (freqP >= maxf && freqQ >= maxf) || (freqP <= minf && freqQ <= minf);
}

int gridLineCount(int steps)
{
    // 24 steps give 25 lines, 25 steps give none.
    return steps >= 0 && steps < kGridBelowSteps ? steps + 1 : 0;
}

TimeAxis timeAxisFor(int firstFrame, int steps, bool inSeconds, double sampleRateHz)
{
    TimeAxis axis;
    const double t0 = firstFrame;
    const double span = steps;  // t1 - t0
    if (steps < kEveryFrameTicksBelow) {
        axis.ticks = steps + 1;
        if (inSeconds) {
            axis.label = "TIME (SEC)";
            axis.first = double(kTrackHopSamples) * t0 / sampleRateHz;
            // The span and the step count cancel, leaving one hop per tick: 128 samples at 12800
            // Hz are 0.01 s, hence the three decimals.
            axis.step = double(kTrackHopSamples) * span / (double(steps) * sampleRateHz);
            axis.decimals = 3;
        } else {
            axis.label = "Analysis Frames";
            axis.first = t0;
            axis.step = span / double(steps);
        }
        // A stretch of no steps has a tick spacing of 0/0: draw the title alone.
        if (steps == 0) {
            axis.step = 0;
            axis.ticks = 0;
        }
    } else {
        // The three ticks are start, middle and end, so the spacing is half the span: 100 steps
        // from frame 50 are numbered 50, 100 and 150.
        axis.ticks = 3;
        if (inSeconds) {
            axis.label = "TIME (SEC)";
            axis.first = double(kTrackHopSamples) * t0 / sampleRateHz;
            axis.step = double(kTrackHopSamples) * span / (2.0 * sampleRateHz);
            axis.decimals = 1;
        } else {
            axis.label = "Analysis Blocks";
            axis.first = t0;
            axis.step = span / 2.0;
        }
    }
    return axis;
}

View3D makeView3D(double alphaRadians, double betaRadians, double minf, double maxf, int steps, double maxamp)
{
    View3D view;
    view.sinAlpha = std::sin(alphaRadians);
    view.cosAlpha = std::cos(alphaRadians);
    view.sinBeta = std::sin(betaRadians);
    view.cosBeta = std::cos(betaRadians);
    view.minf = minf;
    view.maxf = maxf;
    view.steps = steps;
    view.maxamp = maxamp;
    return view;
}

double frequencyFraction(const View3D &view, double freqHz)
{
    const double range = view.maxf - view.minf;
    return range != 0 ? (freqHz - view.minf) / range : 0.0;
}

// The terms that divide by the step count and by maxamp vanish with their numerators, so an empty
// stretch or a zero maxamp does not turn the floor into 0/0.
static double timeRise(const View3D &view, double time)
{
    return time != 0 ? time * view.sinBeta / double(view.steps) : 0.0;
}

static double amplitudeRise(const View3D &view, double amp)
{
    // The low-frequency edge of the floor already lies at sinAlpha, so maxamp adds the rest up to
    // 2: with sinAlpha 0.5 it adds 1.5.
    return amp != 0 ? amp * (2.0 - view.sinAlpha) / view.maxamp : 0.0;
}

static PlotPoint projectFraction(const View3D &view, double phi, double time, double amp)
{
    PlotPoint p;
    // x is measured in frame steps. With 100 steps and cosAlpha 0.5, maxf at time 0 lies at x 50,
    // y 0, and minf at x 0, y sinAlpha.
    p.x = phi * double(view.steps) * view.cosAlpha + time * view.cosBeta;
    p.y = (1.0 - phi) * view.sinAlpha + timeRise(view, time) + amplitudeRise(view, amp);
    return p;
}

PlotPoint projectPoint(const View3D &view, double freqHz, double time, double amp)
{
    return projectFraction(view, frequencyFraction(view, freqHz), time, amp);
}

PlotPoint floorPoint(const View3D &view, double freqHz, double time)
{
    return projectFraction(view, frequencyFraction(view, freqHz), time, 0.0);
}

PlotPoint backWallPoint(const View3D &view, double time, double amp)
{
    return projectFraction(view, 0.0, time, amp);
}

void gridLine3D(const View3D &view, int k, PlotPoint *from, PlotPoint *to)
{
    *from = projectFraction(view, 0.0, k, 0.0);
    *to = projectFraction(view, 1.0, k, 0.0);
}

double baseFrequencyHz(float sampleRateHz, int fftLength)
{
    // Handled before the division: a rate of 0 or NaN gives NaN, any other rate gives positive
    // infinity.
    if (fftLength == 0) return sampleRateHz == 0 || std::isnan(sampleRateHz) ? NAN : HUGE_VAL;
    return double(sampleRateHz / float(fftLength));
}

}  // namespace veska
