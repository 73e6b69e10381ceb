// SPDX-License-Identifier: GPL-3.0-or-later
// trackex's peak continuation: matching each frame's peaks to the previous frame's, deaths,
// births, and the final links of the frame two back, which is then ready to be written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/track_frame.h"
#include "programs/trackex/spectrum_peaks.h"

constexpr int32_t kNoMatch = -1;

// A peak of one frame. bmatch indexes the nodes of the frame before, fmatch those of the frame after.
struct PeakNode {
    float amp = 0;
    float freq = 0;
    float phase = 0;
    int32_t link = 0;  // 1-based position of the continuation in the next frame, 0 for none
    int32_t bmatch = kNoMatch;
    int32_t fmatch = kNoMatch;
};

// Nodes are appended and never move, so matches stay valid; order lists them by frequency.
struct PeakFrame {
    std::vector<PeakNode> nodes;
    std::vector<int32_t> order;
};

struct TrackMatcher {
    float sampleRateHz = 0;
    float framePeriod = 0;     // hop / sr, seconds
    PeakFrame frames[3];       // reused in turn, so steady running allocates nothing
    int toWrite = 0, previous = 1, current = 2;
    long framesMatched = 0;
    std::vector<veska::PeakRecord> records;  // the frame finished by the last addFrame that returned true
    std::string reports;              // consistency messages of that frame, to be printed
    std::vector<int32_t> mergeScratch;
    std::vector<float> phaseScratch;  // the phases of a frame's deaths or births, wrapped together
};

// The previous frame starts as the empty frame before the first, which receives the first births.
TrackMatcher makeTrackMatcher(float sampleRateHz);

// Adds the next analysis frame's peaks (in increasing frequency). From the second frame on this
// finishes the frame two back: its records (in file order, links final) are in records and any
// consistency messages in reports, and it returns true.
bool addFrame(TrackMatcher &matcher, const std::vector<SpectrumPeak> &peaks);

// Step 1 of addFrame: matches the previous frame's nodes (in order) to the current frame's, which
// holds only its detected peaks, in order and in increasing frequency.
void matchPeaks(PeakFrame &previous, PeakFrame &current, double framePeriod);

// Phase into [-pi, pi] by whole turns.
float wrapPhase(float phase);
// wrapPhase on each of count phases, in place.
void wrapPhases(float *phases, size_t count);
