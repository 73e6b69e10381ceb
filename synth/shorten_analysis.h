// SPDX-License-Identifier: GPL-3.0-or-later
// Shortening an analysis in place: frames are cut out of the steady part between t1 and t2, the
// frames on either side of the cut blended with a smoothstep cross-fade so no harmonic steps.
#pragma once

#include <array>

#include "analysis/harmonic_loader.h"

namespace veska {

// The frame indices of an edit: c1 = trunc(t1 / T), c2 = trunc(t2 / T), d frames removed, the
// cross-fade running over frames c1 .. fadeEnd - 1 with fadeEnd = c2 - d.
struct ShortenPlan {
    bool fits = false;  // false: the boundaries lie outside the frames (or the times are unusable)
    int c1 = 0;
    int c2 = 0;
    int removed = 0;
    int fadeEnd = 0;
};

// tf2 = 1 - (olddur - dur) / (t2 - t1): the fraction of the steady part that stays.
float steadyFraction(float oldDuration, float duration, float t1, float t2);

// tf2 is the fraction of the steady part that stays. The plan fits when 0 <= c1 <= c2 <= frameCount
// and 0 <= d <= c2 - c1.
ShortenPlan planShortening(float t1, float t2, float tf2, float framePeriod, int frameCount);

// startTimes (0, t1, t2, the file's duration) and timeFactors (1, tf2, 1) as the synthesis prints
// them; only t1, t2 and tf2 shape the edit. Every harmonic of the file is edited; frameCount and
// header.duration become the shortened ones. A plan that does not fit leaves the data unchanged.
void shortenAnalysis(HarmonicData &data, const std::array<float, 4> &startTimes,
                     const std::array<float, 3> &timeFactors);

}  // namespace veska
