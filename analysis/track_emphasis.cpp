// SPDX-License-Identifier: GPL-3.0-or-later
// The de-emphasis of partial tracks at one frequency.
#include "analysis/track_emphasis.h"

#include <cmath>

#include "base/math_constants.h"

namespace veska {

double deEmphasisedAmplitude(double amp, double freqHz, double sampleRateHz)
{
    return amp / std::sqrt(1.9025 - 1.9 * std::cos(kTwoPi * freqHz / sampleRateHz));
}

double deEmphasisPhase(double freqHz, double sampleRateHz)
{
    const double omega = kTwoPi * freqHz / sampleRateHz;
    return -std::atan(kTrackPreEmphasis * std::sin(omega) / (1 - kTrackPreEmphasis * std::cos(omega)));
}

}  // namespace veska
