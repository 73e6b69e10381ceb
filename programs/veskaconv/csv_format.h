// SPDX-License-Identifier: GPL-3.0-or-later
// CSV tables of analyses, one row per point, a header line first, for R, spreadsheets and awk.
#pragma once

#include "analysis/harmonic_loader.h"
#include "fileio/buffered_writer.h"
#include "programs/veskaconv/track_set.h"

// time,harmonic,frequency,amplitude: time j × frame period, frequency in Hz, amplitude as stored.
bool writeCsvHarmonics(veska::BufferedWriter &writer, const veska::HarmonicData &data);

// time,track,frequency,amplitude,phase: the frame's window centre, the partial's number in the order
// the partials begin, amplitude de-emphasised to the recording's (16-bit sample units), phase as stored.
bool writeCsvTracks(veska::BufferedWriter &writer, const TrackSet &tracks);
