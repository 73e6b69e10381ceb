// SPDX-License-Identifier: GPL-3.0-or-later
// ATS files (the analysis-synthesis format Csound's ATS opcodes read): ten doubles of header, then
// per frame the time and per partial slot amplitude, frequency and, in some types, phase and noise.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fileio/buffered_writer.h"
#include "programs/veskaconv/track_set.h"

bool isAts(const unsigned char *bytes, size_t size);

// A type-2 file (amplitude, frequency, phase), little-endian: frame k stands for time k × 128 / sr,
// as ATSadd takes it, so silent frames come first until the first frame's window centre. Given the
// residual of the tracks (trackex -r: 25 band mean squares per track frame), a type-4 file whose
// noise bands ATSaddnz plays at that level.
bool writeAts(veska::BufferedWriter &writer, const TrackSet &tracks, const std::vector<float> *residual = nullptr);

// Every run of frames in which a slot sounds becomes a partial, with the silent frame on either
// side as its ends. Returns an empty text, or what is wrong with the file.
std::string readAts(const unsigned char *bytes, size_t size, ImportedAnalysis &analysis);
