// SPDX-License-Identifier: GPL-3.0-or-later
// The steady-part cut of harmosc3.
#include "synth/shorten_analysis.h"

#include <climits>
#include <cmath>
#include <cstddef>

namespace veska {

namespace {

// trunc(value) when it lies in 0..limit; -1 otherwise (NaN included).
int frameIndexWithin(double value, int limit)
{
    // Written as a negated test so NaN is refused too, and done before the cast, which is
    // undefined for a double outside int. With limit 10, 10.9 gives 10, 11.0 gives -1, and -0.5
    // gives -1 although it truncates to 0.
    if (!(value >= 0.0 && value < double(limit) + 1.0)) return -1;
    return int(value);
}

}  // namespace

// Cutting 3 s to 2 s with t1 = 0.5 and t2 = 2.5 gives 1 - 1 / 2 = 0.5. Equal t1 and t2 divide by
// zero, and planShortening refuses the infinity or NaN that results.
float steadyFraction(float oldDuration, float duration, float t1, float t2)
{
    return float(1.0 - (double(oldDuration) - double(duration)) / (double(t2) - double(t1)));
}

ShortenPlan planShortening(float t1, float t2, float tf2, float framePeriod, int frameCount)
{
    ShortenPlan plan;
    if (frameCount < 0) return plan;
    plan.c1 = frameIndexWithin(double(t1) / double(framePeriod), frameCount);
    plan.c2 = frameIndexWithin(double(t2) / double(framePeriod), frameCount);
    if (plan.c1 < 0 || plan.c2 < 0 || plan.c1 > plan.c2) return plan;
    // With c1 = 10, c2 = 30 and tf2 = 0.75, trunc(0.25 * 20) removes 5 frames and fadeEnd is 25.
    const double removed = std::trunc((1.0 - double(tf2)) * double(plan.c2 - plan.c1));
    if (!(removed >= 0.0 && removed <= double(plan.c2 - plan.c1))) return plan;
    plan.removed = int(removed);
    plan.fadeEnd = plan.c2 - plan.removed;
    plan.fits = true;
    return plan;
}

void shortenAnalysis(HarmonicData &data, const std::array<float, 4> &startTimes,
                     const std::array<float, 3> &timeFactors)
{
    const float framePeriod = data.header.frame_period;
    const ShortenPlan plan =
        planShortening(startTimes[1], startTimes[2], timeFactors[1], framePeriod, data.frameCount);
    if (!plan.fits) return;
    const int d = plan.removed;
    const int fadeLength = plan.fadeEnd - plan.c1;
    const float g = 1.0f / float(fadeLength);
    const size_t width = size_t(data.rowWidth);
    float *amplitude = data.amplitude.data();
    float *deviation = data.deviation.data();
    const size_t later = size_t(d) * width;

    // Going upwards lets the blend work in place, since frame j + d is read before anything
    // overwrites it. It stays below c2, so inside the data.
    for (int j = plan.c1; j < plan.fadeEnd; ++j) {
        const float x = float(j - plan.c1) * g;
        // For a fade of 4 frames x is 0, 0.25, 0.5, 0.75 and w is 0, 0.156, 0.5, 0.844. Weight 1
        // would fall on fadeEnd, where the plain copy takes over.
        const float w = float(double(x) * x * (3.0 - 2.0 * x));
        float *a = amplitude + size_t(j) * width;
        float *dv = deviation + size_t(j) * width;
        for (int k = 1; k <= data.harmonicCount; ++k) {
            a[k] = float(double(a[k]) * (1.0 - w) + double(a[k + later]) * w);
            dv[k] = float(double(dv[k]) * (1.0 - w) + double(dv[k + later]) * w);
        }
    }
    for (int m = plan.fadeEnd; m < data.frameCount - d; ++m) {
        float *a = amplitude + size_t(m) * width;
        float *dv = deviation + size_t(m) * width;
        for (int k = 1; k <= data.harmonicCount; ++k) {
            a[k] = a[k + later];
            dv[k] = dv[k + later];
        }
    }
    // The matrices keep their size, so frameCount alone marks where the valid rows end.
    data.frameCount -= d;
    data.header.duration = float(double(data.frameCount - 1) * double(framePeriod));
}

}  // namespace veska
