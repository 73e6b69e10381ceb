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
    size_t detected = 0;  // the nodes of its own peaks, before the deaths of the frame before
};

// Frame k (the empty frame before the first is k = -1) lives in frames[(k + 1) % frames.size()].
// Each frame goes through two steps: matchFrame (its peaks matched to the frame before, and the
// deaths of that frame's tracks added) and completeFrame (the births of its tracks added to the
// frame before, which finishes the frame two back).
struct TrackMatcher {
    float sampleRateHz = 0;
    float framePeriod = 0;     // hop / sr, seconds
    std::vector<PeakFrame> frames;  // reused in turn, so steady running allocates nothing
    long matched = 0;    // frames through matchFrame
    long completed = 0;  // frames through completeFrame
    std::vector<veska::PeakRecord> records;  // the frame finished by the last completeFrame that returned true
    std::string reports;              // consistency messages of that frame, to be printed
    // Working space of each step: the merged order, and the phases of a frame's deaths or births,
    // wrapped together.
    std::vector<int32_t> deathMerge, birthMerge;
    std::vector<float> deathPhases, birthPhases;
};

// The previous frame starts as the empty frame before the first, which receives the first births.
TrackMatcher makeTrackMatcher(float sampleRateHz);

// A frame of these peaks (in increasing frequency) alone, as the first step takes it. It depends on
// nothing else, so any thread may make it.
void framePeaks(const std::vector<SpectrumPeak> &peaks, PeakFrame &frame);
// The first step of the next frame, made by framePeaks; fresh is left with a frame's worth of
// space to be made again.
void matchFrame(TrackMatcher &matcher, PeakFrame &fresh);
// The second step of the oldest frame matched and not completed. From the second frame on this
// finishes the frame two back: its records (in file order, links final) are in records and any
// consistency messages in reports, and it returns true.
bool completeFrame(TrackMatcher &matcher);

// Both steps of the next frame.
bool addFrame(TrackMatcher &matcher, const std::vector<SpectrumPeak> &peaks);

// All that the frames from some frame on depend on, once every frame before it is through both
// steps: the two frames before it. Frames matched from equal states give equal frames, so a run
// started anywhere from a guessed state can be checked against the true one and kept or done again.
struct MatcherState {
    PeakFrame twoBack, oneBack;
};
// The matcher's state before its next frame; both steps must have caught up (matched == completed).
void saveMatcherState(const TrackMatcher &matcher, MatcherState &state);
bool sameMatcherState(const MatcherState &a, const MatcherState &b);
// Goes on at frame next (at least 1) from a state saved before it.
void resumeMatcher(TrackMatcher &matcher, const MatcherState &state, long next);
// Starts at frame next as if every frame before it were empty: a guess at the state, whose frames
// are to be checked, unless next is 0, the true start.
void restartMatcher(TrackMatcher &matcher, long next);

// Step 1 of addFrame: matches the previous frame's nodes (in order) to the current frame's, which
// holds only its detected peaks, in order and in increasing frequency.
void matchPeaks(PeakFrame &previous, PeakFrame &current, double framePeriod);

// Phase into [-pi, pi] by whole turns.
float wrapPhase(float phase);
// wrapPhase on each of count phases, in place.
void wrapPhases(float *phases, size_t count);
