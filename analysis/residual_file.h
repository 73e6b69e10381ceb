// SPDX-License-Identifier: GPL-3.0-or-later
// Residual files: what the partial tracks of a recording leave out, as the mean square of the rest
// in 25 critical bands, one frame for every frame of the track file it goes with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/header.h"
#include "fileio/buffered_reader.h"
#include "fileio/buffered_writer.h"

namespace veska {

// The bands' edges in Hz: band b runs from kResidualBandEdgesHz[b] up to the next edge. Bands above
// half the sample rate stay empty.
constexpr size_t kResidualBands = 25;
constexpr float kResidualBandEdgesHz[kResidualBands + 1] = {
    0,    100,  200,  300,  400,  510,  630,  770,  920,  1080,  1270,  1480,  1720,
    2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500, 20000,
};
// Samples of the window a band energy is measured over, centred where the track frame is (46 ms
// at 44.1 kHz: a finer frequency resolution keeps the partials' leftovers in fewer bins).
constexpr int kResidualWindowSamples = 2048;

// Disk layout of a frame: kResidualBands big-endian floats, the mean square (in squared sample
// units of the recording, not pre-emphasised) of the residual in each band.
constexpr size_t kResidualFrameBytes = kResidualBands * 4;
typedef float ResidualFrame[kResidualBands];

void decodeResidualFrame(const unsigned char *bytes, float *bands);
void encodeResidualFrame(const float *bands, unsigned char *bytes);

// The header of the residual of a track file: the track file's own, with the residual's format text
// and frame count. The frames lie where the track frames of the same number do (analysis/track_time.h
// reads the placement from fft_length and harmonic_count alike).
AnalysisHeader residualHeader(const AnalysisHeader &trackHeader, int32_t frameCount);

enum class ResidualReadStatus { Ok, Truncated, CountMismatch, ReadError };

// Reads every frame after the header (the reader just past it) into frames. Truncated: the file
// ends inside a frame; CountMismatch: it holds another number of frames than frame_count says.
// The count never sizes memory before the bytes are there.
ResidualReadStatus readResidualFrames(BufferedReader &reader, const AnalysisHeader &header,
                                      std::vector<float> &frames);

// frameCount frames of kResidualBands values each. False on a write error (errno set).
bool writeResidualFrames(BufferedWriter &writer, const float *frames, size_t frameCount);
bool writeResidualFrames(BufferedWriter &writer, const std::vector<float> &frames);

}  // namespace veska
