// SPDX-License-Identifier: GPL-3.0-or-later
// Where the frames of a partial-track file lie: on the recording, for the programs that put them
// back on its time line, and on the time axis of listings and plots.
#pragma once

#include <cstdint>

#include "analysis/header.h"

namespace veska {

// Frames an analysis from the first sample puts before the frame an analysis without them starts
// with. A partial-track file records them in harmonic_count, which it has no other use for, so
// every file written without that analysis says 0. A value no analysis could give reads as 0.
int32_t leadFrameCount(const AnalysisHeader &header);
constexpr int32_t kMaxLeadFrames = 1 << 16;

// The lead frames that centre the window of the first measured frame (frame 1: frame 0 holds the
// points the first tracks are born from) at or before the recording's first sample, for an FFT of
// fftLength: one up to N = 512, one more for every 512 after that.
int32_t leadFramesFromFirstSample(int32_t fftLength);

// Where frame 0 of an analysis without lead frames lies, in frame periods after the recording's
// first sample: trackex centres frame r's window on sample 128 × (r − 1) + N/4 − 1. 0 for an FFT
// length no analysis could have used.
double preRollFrameTime(int32_t fftLength);

// Where frame 0 of the file lies, in frame periods after the recording's first sample (negative
// when it lies before it).
double firstFrameTime(const AnalysisHeader &header);

// Listings and plots keep time 0 at the frame an analysis without lead frames starts with, so the
// same recording analysed either way lines up; lead frames stand at negative times.
// Whole frames in a span of seconds, rounded (in float arithmetic, as the plots always took them).
int framesForSeconds(float seconds, float framePeriod);
// The frame a plot's time in seconds starts at.
int trackFrameAtTime(float seconds, const AnalysisHeader &header);
// The time a listing starting at frame startFrame gives that frame: 0 from the first frame of an
// analysis without lead frames on (the time then counts from the first frame listed).
float listingStartTime(const AnalysisHeader &header, long startFrame);

}  // namespace veska
