// SPDX-License-Identifier: GPL-3.0-or-later
// harmex's frames: windowed FFTs of the resampled input half a period apart, each turned into one
// record of (amplitude, deviation) pairs, and the finished file's header.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "analysis/harmonic_layout.h"
#include "analysis/header.h"
#include "dsp/fft.h"
#include "fileio/buffered_writer.h"
#include "fileio/output_file.h"
#include "programs/harmex/analysis_parameters.h"
#include "programs/harmex/resample_reader.h"

struct Spectrum {
    float *re = nullptr;
    float *im = nullptr;
};

// What a run writes: "full" has one entry per FFT bin k < N/2, "simple" one per harmonic h (bin 2h).
struct RecordShape {
    bool isFull = false;
    float amplitudeScale = 1.0f;  // 1 for "full"; simpleAmplitudeScale(N) for "simple"
    size_t entryCount = 0;        // N/2 or H
};

RecordShape recordShape(const AnalysisParameters &parameters, bool isFull);

// All the memory the frames need, taken once before the first frame.
struct FrameStorage {
    std::unique_ptr<float[]> block;
    std::unique_ptr<veska::HarmonicPair[]> record;
    std::unique_ptr<double[]> measureSpace;  // N: measureRecord's two arrays of N/2
    veska::FftPlan fftPlan;
    float *ring = nullptr;    // N resampled samples, circular
    float *window = nullptr;  // N points
    float *phases = nullptr;  // N/2 initial phases
    Spectrum prev;
    Spectrum cur;
};

// False when the memory is not available.
bool allocateFrameStorage(const AnalysisParameters &parameters, FrameStorage *storage);

// The phases of the first frame's entries, advanced by one input sample of each entry's frequency.
void initialPhases(const Spectrum &first, const AnalysisParameters &parameters, const RecordShape &shape,
                   float *phases);

// One record: each entry's amplitude in the earlier frame and its frequency deviation (Hz) from the
// phase step between the two frames. steps and across are working space of one double per entry.
void measureRecord(const Spectrum &prev, const Spectrum &cur, const AnalysisParameters &parameters,
                   const RecordShape &shape, veska::HarmonicPair *record, double *steps, double *across);

struct FrameTotals {
    float peak = 0;       // largest absolute resampled value seen
    int recordCount = 0;  // records written
    float a1 = 0;         // first entry of the last record, for the progress lines
    float df1 = 0;
};

// Runs the frames from the first fill to the three tail passes, writing the initial phases and the
// records on writer. Every failure prints its message and ends the process with status 1.
FrameTotals analyseFrames(ResampleReader &resampler, veska::SoundInput &input, veska::BufferedWriter &writer,
                          const AnalysisParameters &parameters, const RecordShape &shape, FrameStorage &storage);

// Flushes the records, rewrites the header at byte 0 with the measured peak, duration and frame
// count, and prints the closing report.
void finishAnalysisFile(veska::OutputFile &output, veska::BufferedWriter &writer, veska::AnalysisHeader &header, const FrameTotals &totals,
                        const AnalysisParameters &parameters, const std::string &outputPath);
