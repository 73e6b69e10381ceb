// SPDX-License-Identifier: GPL-3.0-or-later
// trackex's residual: the recording minus the suite's own resynthesis of the tracks it writes, to
// the sample, measured as band energies around every track frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/header.h"
#include "analysis/track_frame.h"
#include "synth/track_synthesis.h"

namespace veska { struct SoundInput; }

struct ResidualRun {
    double sampleRateHz = 0;
    int64_t position = 0;     // the recording's sample the next resynthesised sample stands for
    std::vector<float> rest;  // the resynthesis, one value per sample of the recording; then the residual
    std::vector<veska::SynthPeak> from, to, next;
    int framesSeen = 0;
    veska::OutputState state;
    std::vector<float> acc;
    // The frequencies of every frame's records, frame r's from peakStart[r] to peakStart[r + 1]:
    // the bins near them hold what is left of the partials, not noise.
    std::vector<float> peakHz;
    std::vector<size_t> peakStart;
};

// sampleCount: the recording's length in samples; header: the track file's.
void startResidual(ResidualRun &run, const veska::AnalysisHeader &header, int64_t sampleCount);

// Takes the next frame written to the track file. The resynthesis follows trackosc2's at factor 1:
// the segment between two frames is made once the frame after them has come.
void addResidualFrame(ResidualRun &run, const std::vector<veska::PeakRecord> &records);

// Turns the resynthesis into the residual by reading the recording from input (at its first sample).
// False on a read error (errno set).
bool subtractRecording(ResidualRun &run, veska::SoundInput &input);

// The band energies of frameCount frames (at most the frames added) placed as the header's track
// frames are, in frame order, kResidualBands to a frame: each band's mean square from the median of
// the power of its bins away from the frame's partials, so that what is left of the partials does
// not count as noise. Frames are measured on up to threads threads; the values do not depend on how
// many. Empty when the transform cannot be had.
std::vector<float> residualBandEnergies(const ResidualRun &run, const veska::AnalysisHeader &header,
                                        int32_t frameCount, int threads);

// The expected sample median of n values of an exponential distribution of mean 1: the power of a
// bin of noise is so distributed, so a band's median over this is its mean.
double exponentialMedianFactor(size_t n);
