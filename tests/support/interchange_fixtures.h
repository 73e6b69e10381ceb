// SPDX-License-Identifier: GPL-3.0-or-later
// Fixtures of the interchange tests: partial-track files built from partials' lifetimes, and SDIF
// and ATS files written and read byte by byte, independently of veskaconv's own codecs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/track_fixtures.h"

// A steady partial: detected in frames first..last (first >= 1), with a birth before and a death
// after, as trackex writes them. phase is the phase of frame first; it falls by 2 pi f 128 / sr a frame.
struct SteadyPartial {
    int first = 1;
    int last = 1;
    float freq = 440;
    float amp = 1000;  // as stored
    float phase = 0;
};
// The frames of a file of these partials at sampleRateHz: records by frequency, links by position.
std::vector<TrackFrameFields> steadyPartialFrames(const std::vector<SteadyPartial> &partials, double sampleRateHz);

// |1 - 0.95 e^(-jw)| and its phase.
double emphasisGain(double freqHz, double sampleRateHz);
double emphasisPhase(double freqHz, double sampleRateHz);

struct SdifRow {
    double index = 0, freq = 0, amp = 0, phase = 0;
};
struct SdifFrame {
    std::string type;
    double time = 0;
    uint32_t stream = 0;
    std::string matrixType;
    uint32_t dataType = 0;
    uint32_t columns = 0;
    std::vector<SdifRow> rows;  // float matrices
    std::string text;           // text matrices
    bool paddedTo8 = false;     // the matrix's data end on a multiple of 8 bytes, zero-filled
};
// The frames of an SDIF file of one matrix per frame; ok false when its sizes do not add up.
struct SdifFile {
    bool ok = false;
    std::vector<SdifFrame> frames;
};
SdifFile parseSdif(const Bytes &file);

// An SDIF file of 1TRC frames with float32 matrices of rows (index, freq, amp, phase) and, when not
// empty, a columns count other than 4 (rows then use the first columns).
Bytes sdifBytes(const std::vector<std::pair<double, std::vector<SdifRow>>> &frames, uint32_t columns = 4,
                const char *type = "1TRC");

// An ATS file of type 1 (amplitude, frequency) or 2 (and phase), in either byte order; values
// [frame][slot] = {amp, freq, phase}.
struct AtsSlot {
    double amp = 0, freq = 0, phase = 0;
};
Bytes atsBytes(double sampleRateHz, double hopSamples, int type, const std::vector<std::vector<AtsSlot>> &frames,
               bool bigEndian);
double leDoubleAt(const Bytes &b, size_t at);
