// SPDX-License-Identifier: GPL-3.0-or-later
// A run of frames through both steps of the matching, their records encoded as the file holds them.
// Runs of consecutive frames may go on several threads at once: each starts from a guessed state a
// few frames early and is kept once the state it met is found to be the true one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "analysis/track_frame.h"
#include "programs/trackex/peak_matching.h"
#include "programs/trackex/spectrum_peaks.h"

struct FrameRun {
    long first = 0, end = 0;  // the frames whose completions are kept
    MatcherState entry;       // the state before first, as the run met it
    MatcherState exit;        // the state before end
    std::vector<unsigned char> bytes;  // the frames finished, encoded
    std::string reports;               // their consistency messages
    std::vector<size_t> reportEnds;    // where each kept frame's messages end in reports
    bool keepsRecords = false;
    std::vector<veska::PeakRecord> records;  // the frames finished, when keepsRecords
    std::vector<size_t> recordEnds;          // where each finished frame's records end
    long links = 0;                          // records written that continue into the next frame
};

// Runs the frames from the matcher's next one to run.end through both steps; peaks[k] holds the
// peaks of the matcher's next frame + k. The completions of the frames from run.first on are kept,
// and the state is saved before run.first and before run.end.
void runFrames(TrackMatcher &matcher, const std::vector<SpectrumPeak> *const *peaks, FrameRun &run);
