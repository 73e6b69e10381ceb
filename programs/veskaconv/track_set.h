// SPDX-License-Identifier: GPL-3.0-or-later
// Partial-track files in memory for conversion: every record tagged with its partial, partials
// given reusable slots, and the imported partials of other tools turned back into records and links.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/header.h"
#include "analysis/track_frame.h"
#include "fileio/buffered_writer.h"

// Sample units of the suite's analyses (16-bit scale) per unit of the others' full scale 1.0.
constexpr double kFullScale = 32768.0;

struct TrackSet {
    veska::AnalysisHeader header;
    std::vector<std::vector<veska::PeakRecord>> frames;
    // partialOf[r][i]: the partial record i of frame r belongs to, numbered 0, 1, ... in the order
    // the partials begin (frame by frame, record by record).
    std::vector<std::vector<int32_t>> partialOf;
    int32_t partialCount = 0;
};

// Follows the links of frames into partials: link k continues as the k-th record of the next
// frame; a link naming no record ends the partial, and a record two links name continues the first.
void tagPartials(TrackSet &tracks);

// A slot per partial, held for the partial's whole life and given again only to a partial that
// begins at least one frame after the last one's end, so a reader that joins frames by slot never
// joins two partials. The lowest free slot is taken: slots stay as few as the partials at once.
std::vector<int32_t> assignSlots(const TrackSet &tracks, int32_t *slotCount);

// The recording's amplitude (full scale 1.0) and phase (rising with time) of a stored record.
double recordAmplitude(const veska::PeakRecord &record, double sampleRateHz);
double recordPhase(const veska::PeakRecord &record, double sampleRateHz);

// Wraps a phase into [-pi, pi].
double wrappedPhase(double phase);

// A partial of another tool: points in time order, amplitude with full scale 1.0, phase rising with
// time (when the source has phases).
struct ImportedPoint {
    double timeSeconds = 0;
    double freqHz = 0;
    double amplitude = 0;
    double phase = 0;
};

struct ImportedAnalysis {
    double sampleRateHz = 0;
    bool hasPhases = false;
    std::vector<std::vector<ImportedPoint>> partials;
    // Texts and numbers kept from a header the file carries (an SDIF file veskaconv wrote).
    bool hasHeader = false;
    veska::AnalysisHeader header;
    std::string sourceName;  // for the comments of a file without a header of ours
};

// The imported partials as a partial-track file on the suite's grid of 128-sample frames. Values
// between a source's points are interpolated; phases follow the frequency from the source's phase
// at a partial's first frame (0 without phases); births and deaths are added as trackex adds them.
// Returns nullptr, or what makes the analysis impossible to hold as such a file.
const char *buildTrackSet(const ImportedAnalysis &analysis, TrackSet &tracks);
constexpr const char *kImportTooLong = "lasts longer than a partial-track file may (over three hours)";
constexpr const char *kImportTooManyAtOnce = "has more partials at once than a partial-track frame holds";

// Writes header and frames; false when the writer failed.
bool writeTrackSet(veska::BufferedWriter &writer, const TrackSet &tracks);
