// SPDX-License-Identifier: GPL-3.0-or-later
// Fundamental tracking of a partial-track file: a two-way mismatch search per frame, smoothed by a
// recursive five-point median and written, two frames late, to a fundamental file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/track_frame.h"

// A measured peak kept for the search, in increasing frequency.
struct MeasuredPeak {
    float amp = 0;
    float freq = 0;             // Hz
    double inverseRootFreq = 0; // 1 / sqrt(freq), which weighs every mismatch of this peak
    double weight = 0;          // amp / Amax
};

// What the search needs of one frame.
struct MismatchFrame {
    std::vector<MeasuredPeak> peaks;
    double maxAmp = 0.001;   // Amax: the largest kept amplitude, never below 0.001
    double highestFreq = 0;  // F: frequency of the highest kept peak
};

struct TrackingParameters {
    float minFreq = 0;    // frmin
    float maxFreq = 0;    // frmax
    float threshold = 0;  // linear amplitude a peak must exceed
    double scanRatio = 1.05;
    // The ratio of the second, finer scan that catches a fundamental falling between two steps of
    // the first; 0 leaves the first scan's answer alone.
    double fineRatio = 1.01;
};

constexpr double kEmptyPredictionError = 999999.0;

// Keeps the records that are loud enough, linked, and inside (frmin, min(8000, 10 × frmax)); sets
// Amax and, when any record was kept, F.
void keepMeasuredPeaks(const std::vector<veska::PeakRecord> &records, const TrackingParameters &parameters,
                       MismatchFrame &frame);

// The two-way mismatch error of candidate fundamental f against the frame. A candidate with no
// measured peak below 10 × f cannot be judged and gets +infinity (never chosen).
double mismatchError(double f, MismatchFrame &frame);

// Scans candidates from frmin to frmax geometrically by ratio, refining around each local minimum;
// returns the candidate with the lowest error (its error in *error), or 0 when none was judged.
double scanCandidates(MismatchFrame &frame, double minFreq, double maxFreq, double ratio, double *error);

// The frame's fundamental: the answer of the scan by scanRatio, unless a grid by fineRatio shows a
// dip more than 2 % away whose refinement has a strictly lower error more than 3 % away.
double scanFundamental(MismatchFrame &frame, const TrackingParameters &parameters);

// The recursive five-point median, written two frames late.
struct MedianWindow {
    float b[5] = {0, 0, 0, 0, 0};
    int countdown = 5;
};

// Feeds one estimate. Returns true with *written set when a value is due for the file.
bool pushEstimate(MedianWindow &window, float estimate, float *written);

// The third of five values in descending order.
float medianOfFive(const float *values);

// fcheck: reads the partial-track file (header first) and writes the fundamental file to tempFd.
// Returns 0, or 1 when the partial-track file's header cannot be read (its message printed).
int fcheck(int mqFd, const TrackingParameters &parameters, int tempFd, float defaultRate);
