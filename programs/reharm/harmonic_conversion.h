// SPDX-License-Identifier: GPL-3.0-or-later
// Conversion of a partial-track file into a "simple" harmonic analysis file, harmonic by harmonic
// around the tracked fundamental of each frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/harmonic_layout.h"
#include "analysis/track_frame.h"

// H: nhar, or the harmonics of fa below half the sample rate when nhar is that many or more.
int32_t harmonicsToWrite(double sampleRateHz, float fa, int32_t nhar);

// u = 4 × 2^ceil(log2(H + 1)); 0 when it does not fit a 32-bit length.
int32_t referenceFftLength(int32_t harmonics);

struct ConversionParameters {
    float hai = 0;  // acceptance interval, relative to the harmonic's frequency
    float fa = 0;   // reference fundamental, Hz
    int32_t nhar = 0;
    bool correctEmphasis = true;
};

// Fills pairs[0..H) for one frame of records with fundamental f0 (not 0): the strongest peak
// strictly within hai of each harmonic, its amplitude corrected for pre-emphasis when asked, its
// frequency as a deviation from h × fa. With phases not null, sets the initial phases too.
void convertFrame(const std::vector<veska::PeakRecord> &records, float f0, const ConversionParameters &parameters,
                  double sampleRateHz, size_t harmonics, veska::HarmonicPair *pairs, float *phases);

// Reads the fundamental file (tempFd) and the partial-track file (mqFd, at its start) together and
// writes the "simple" file to anFd. False on a failure, with its message printed.
bool convertToHarmonics(int mqFd, int tempFd, int anFd, const ConversionParameters &parameters);
