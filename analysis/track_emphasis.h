// SPDX-License-Identifier: GPL-3.0-or-later
// Undoing the pre-emphasis that partial tracks are measured through: in the time domain for
// resynthesis, and as a gain and phase at one frequency for readers of single peaks.
#pragma once

#include "analysis/track_frame.h"

namespace veska {

// One step of 1 / (1 - 0.95 z^-1): the output y for input x after the output previousY.
inline float deEmphasisStep(float x, float previousY) { return float(x + kTrackPreEmphasis * previousY); }

// amp / |1 - 0.95 e^(-jw)|: a peak's amplitude as it was before the emphasis (at most 20 × amp).
double deEmphasisedAmplitude(double amp, double freqHz, double sampleRateHz);

// The phase 1 / (1 - 0.95 e^(-jw)) adds at the frequency, in radians.
double deEmphasisPhase(double freqHz, double sampleRateHz);

}  // namespace veska
