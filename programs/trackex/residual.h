// SPDX-License-Identifier: GPL-3.0-or-later
// trackex's residual: the recording minus the suite's own resynthesis of the tracks it writes, to
// the sample, measured as band energies around every track frame.
#pragma once

#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "analysis/header.h"
#include "analysis/track_frame.h"
#include "synth/track_synthesis.h"

namespace veska { struct SoundInput; }

// A segment between two track frames, waiting for its samples: it runs from these peaks to those of
// the next segment (or of the batch's end).
struct ResidualSegment {
    size_t at = 0;     // where its first sample goes in ResidualRun::rest
    size_t first = 0;  // its peaks in the batch's, so that no frame costs an allocation of its own
    size_t count = 0;
};

// Frames as the matching hands them over: frame k's records are the next counts[k] of records.
struct HandedFrames {
    std::vector<veska::PeakRecord> records;
    std::vector<size_t> counts;
};

struct ResidualRun {
    double sampleRateHz = 0;
    int64_t start = 0;  // the recording's sample the first resynthesised sample stands for
    size_t lead = 0;    // resynthesised samples before the recording's first (start < 0)
    // The resynthesis before its de-emphasis, from sample start (or 0) on, lead more in front;
    // then the residual, one value per sample of the recording.
    std::vector<float> rest;
    std::vector<veska::SynthPeak> from, to, next;
    int framesSeen = 0;
    int64_t segments = 0;
    // The segments' phases run in frame order as the frames come; their samples are made in
    // batches on threads of their own.
    std::vector<ResidualSegment> batch;
    std::vector<veska::SynthPeak> batchPeaks;
    std::vector<std::thread> workers;
    size_t oldestWorker = 0;
    int threads = 1;
    // The frames as the matching hands them over, taken in order by a thread of its own, so that
    // the matching, which every frame waits for, does no more than copy them.
    std::thread feeder;
    bool feederRunning = false;
    std::mutex lock;
    std::condition_variable arrived;
    // Handed over some frames at a time, so that the matching seldom waits for the lock.
    HandedFrames handing;
    std::deque<HandedFrames> queue;
    bool lastFrameGiven = false;
    // The frequencies of every frame's records, frame r's from peakStart[r] to peakStart[r + 1]:
    // the bins near them hold what is left of the partials, not noise.
    std::vector<float> peakHz;
    std::vector<size_t> peakStart;
};

// sampleCount: the recording's length in samples; header: the track file's. threads: how many
// may make samples at once.
void startResidual(ResidualRun &run, const veska::AnalysisHeader &header, int64_t sampleCount, int threads);

// Takes the next frame written to the track file (a copy: records may change after). The
// resynthesis follows trackosc2's at factor 1: the segment between two frames is made once the
// frame after them has come.
void addResidualFrame(ResidualRun &run, const std::vector<veska::PeakRecord> &records);

// Turns the resynthesis into the residual by reading the recording from input (at its first sample).
// False on a read error (errno set).
bool subtractRecording(ResidualRun &run, veska::SoundInput &input);

// The band energies of frameCount frames (at most the frames added) placed as the header's track
// frames are, in frame order, kResidualBands to a frame: each band's mean square from a low
// percentile of the power of its bins away from the frame's partials, so that what is left of the
// partials does not count as noise. Frames are measured on up to threads threads; the values do not depend on how
// many. Empty when the transform cannot be had.
std::vector<float> residualBandEnergies(const ResidualRun &run, const veska::AnalysisHeader &header,
                                        int32_t frameCount, int threads);

// The percentile of a band's bins its power is taken from.
constexpr double kBandQuantile = 0.3;
// Which of n values, counted from the smallest (1-based), stands for that percentile.
size_t bandOrderStatistic(size_t n);
// The mean of the k-th smallest of n values of an exponential distribution of mean 1: the power of
// a bin of noise is so distributed, so that value over this is the band's mean.
double exponentialOrderFactor(size_t n, size_t k);
