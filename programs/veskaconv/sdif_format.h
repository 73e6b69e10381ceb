// SPDX-License-Identifier: GPL-3.0-or-later
// SDIF (Sound Description Interchange Format) files: 1TRC and 1HRM frames written from the suite's
// analyses, and 1TRC or 1HRM frames read back as partials. Big-endian throughout.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "analysis/harmonic_loader.h"
#include "fileio/buffered_writer.h"
#include "programs/veskaconv/track_set.h"

bool isSdif(const unsigned char *bytes, size_t size);

// One 1TRC frame per frame of the file at its window's centre, each partial under its slot + 1 as
// index (sdif2ad refuses index 0), after a 1NVT frame holding the header.
bool writeSdifTracks(veska::BufferedWriter &writer, const TrackSet &tracks);

// One frame per analysis frame with a row per harmonic, the harmonic number as index; matrixType is
// "1TRC" or "1HRM".
bool writeSdifHarmonics(veska::BufferedWriter &writer, const veska::HarmonicData &data, const char *matrixType);

// The partials of the first stream of 1TRC (or 1HRM) frames: an index present in two frames in a
// row is one partial. Returns an empty text, or what is wrong with the file (with its byte offset).
std::string readSdif(const unsigned char *bytes, size_t size, ImportedAnalysis &analysis);
