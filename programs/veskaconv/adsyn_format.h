// SPDX-License-Identifier: GPL-3.0-or-later
// Csound's adsyn files: per harmonic an amplitude and a frequency breakpoint list of whole
// numbers, as text (".het", what hetro writes) or as host-order 16-bit binary (".ads").
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/harmonic_loader.h"
#include "fileio/buffered_writer.h"

// The list of one harmonic: (ms, value) pairs.
struct AdsynBreakpoint {
    int16_t ms = 0;
    int16_t value = 0;
};
struct AdsynPartial {
    std::vector<AdsynBreakpoint> amplitude;  // 16-bit sample units
    std::vector<AdsynBreakpoint> frequency;  // Hz
};

// What the integers cost a harmonic analysis.
struct AdsynLosses {
    int framesMerged = 0;   // frames that fell on the millisecond of the frame before
    int framesPastEnd = 0;  // frames after 32.766 s
};

// Every frame at its whole millisecond (the first of a millisecond kept), values rounded to whole
// numbers and held within 0..32767, frames after 32.766 s left out.
std::vector<AdsynPartial> adsynPartials(const veska::HarmonicData &data, AdsynLosses *losses);

bool writeHetText(veska::BufferedWriter &writer, const std::vector<AdsynPartial> &partials);
bool writeAdsBinary(veska::BufferedWriter &writer, const std::vector<AdsynPartial> &partials);
