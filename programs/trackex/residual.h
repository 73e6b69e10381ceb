// SPDX-License-Identifier: GPL-3.0-or-later
// trackex's residual: the recording minus the suite's own resynthesis of the tracks it writes, to
// the sample, measured as band energies around every track frame.
//
// It is made while the analysis runs, so that little of it is left after the last frame. The frames
// go over in lots, whose peaks and phase steps are made on any of the residual's threads; a thread
// of its own then sets the running phases in frame order and hands the segments out in batches,
// whose samples are made on any thread; a batch, once made, is de-emphasised and taken from the
// recording (read in step, a second time) in order, and the band energies of the frames whose
// windows that completes are measured with a later batch.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "analysis/header.h"
#include "analysis/residual_file.h"
#include "analysis/track_frame.h"
#include "dsp/batch_queue.h"
#include "dsp/real_fft.h"
#include "fileio/buffered_writer.h"
#include "sound/sound_input.h"
#include "synth/track_synthesis.h"

// Frames handed over together, and how many such lots may wait.
constexpr size_t kHandedFrames = 64;
constexpr size_t kHandedLots = 16;
// Frames of a lot one thread makes the peaks of at a time.
constexpr size_t kItemFrames = 4;
constexpr size_t kLotItems = kHandedFrames / kItemFrames;

// Frames as the matching hands them over, frame k's records from starts[k] to starts[k + 1], and,
// made from them on any thread, a few frames at a time, their peaks as the oscillators take them,
// each linked into the next frame of the lot, and the phase steps of its segment into it (the last
// frame's wait for the next lot's first). Each item keeps its own arrays, so that the matching,
// which hands the frames over, never sizes them.
struct HandedFrames {
    std::vector<veska::PeakRecord> records;
    std::vector<size_t> starts;
    std::vector<veska::SynthPeak> peaks[kLotItems];
    std::vector<veska::SegmentPhaseSteps> steps[kLotItems];
};

// Working space of one thread that makes the lots' peaks.
struct LotScratch {
    std::vector<veska::PeakRecord> records;
    std::vector<veska::SynthPeak> from, to;
};

// Segments that follow each other, made together, and the band frames measured with them.
struct ResidualBatch {
    int64_t at = 0;  // where the first segment's first sample lies in the resynthesis
    size_t segmentCount = 0;
    // Segment i runs from the peaks of group i to those of group i + 1: the groups are the segments'
    // first frames and, last, the frame the last segment runs to.
    std::vector<veska::SynthPeak> peaks;
    std::vector<size_t> groupStart{0};  // group g's peaks from groupStart[g] to groupStart[g + 1]
    std::vector<float> samples;         // the segments' samples, before the de-emphasis
    // Frames whose windows lie in residual that batches before this one completed: their numbers,
    // the frequencies of their records (frame k's from bandPeakStart[k] to bandPeakStart[k + 1])
    // and, once measured, their band energies.
    std::vector<int32_t> bandFrames;
    std::vector<float> bandPeakHz;
    std::vector<size_t> bandPeakStart;
    std::vector<float> bands;
};

// Working space of one thread of the residual.
struct ResidualScratch {
    veska::FftwFloats input, spectrum, re, im;
    std::vector<float> power, order;
    std::vector<uint8_t> nearPartial;
};

// Batches of segments in hand: those being made, and those made and waiting for the subtraction.
constexpr size_t kResidualBatches = 8;
// Segments made as one batch: few, so that what is still in hand when the last frame comes is
// little, yet enough that handing a batch over costs little beside it.
constexpr size_t kResidualBatchSegments = 64;
// The residual kept: the windows measured lie at most a window before what the subtraction has
// completed, and it writes past that at most the samples of the batches in hand and the silence
// around the segments (up to a quarter of the longest transform before the first frame, less than
// four frames after the last).
constexpr size_t kResidualRing = 1 << 17;
static_assert(kResidualRing >= (kResidualBatches + 2) * kResidualBatchSegments * veska::kTrackHopSamples +
                                   veska::kResidualWindowSamples + 65536 / 4 + 4 * veska::kTrackHopSamples);

struct ResidualRun {
    // Fixed at the start.
    double sampleRateHz = 0;
    int64_t start = 0;    // the recording's sample the first resynthesised sample stands for
    int64_t lead = 0;     // resynthesised samples before the recording's first (start < 0)
    int64_t length = 0;   // the recording's samples
    int64_t firstCentre = 0;  // where frame 0's window is centred on the recording
    veska::RealFft transform;  // planned by the thread that takes the frames, before it hands out a band
    bool isPlanned = false, hasTransform = false;
    std::vector<float> window;
    double windowPower = 0;
    size_t bandFirst[veska::kResidualBands] = {}, bandLast[veska::kResidualBands] = {};
    std::vector<double> orderFactors;  // exponentialOrderFactor for a band of n bins, by n

    // The residual of the recent samples, sample n at n % kResidualRing, final up to the
    // subtraction's.
    std::unique_ptr<float[]> residual;

    // From the matching to the thread that takes the frames, their peaks made on the workers.
    veska::BatchQueue handed;
    HandedFrames lots[kHandedLots];
    std::vector<LotScratch> lotScratch;  // one per thread of the queue
    bool isHanding = false;  // a lot is being filled
    size_t handingLot = 0;
    std::thread taker;
    bool isTaking = false;

    // The taking thread's: the running phases, in frame order, and the segments' batches.
    int framesSeen = 0;
    // The last frame of the lot before, linked into this one's first when it comes.
    std::vector<veska::SynthPeak> boundary;
    std::vector<veska::SegmentPhaseSteps> boundarySteps;
    ResidualBatch filling;
    // The frequencies of the records of every eighth frame (those measured with the batches), of
    // frame 8n from peakStart[n - peakBase] to peakStart[n - peakBase + 1], and those of the last
    // frame taken: the bins near them hold what is left of the partials, not noise.
    std::vector<float> peakHz, lastHz;
    std::vector<size_t> peakStart;
    int32_t peakBase = 0;
    int32_t nextBandFrame = 0;  // the next frame measured in a batch (a multiple of the spacing)

    // The batches of segments, made on the workers and on the thread that takes them back.
    veska::BatchQueue batches;
    ResidualBatch slots[kResidualBatches];
    std::vector<ResidualScratch> scratch;  // one per thread of the queue
    std::thread subtracter;
    bool isSubtracting = false;

    // The subtraction's, in sample order.
    veska::SoundInput recording;
    int64_t subtracted = 0;  // resynthesised samples de-emphasised (the lead included)
    // The residual is final up to this sample: stored after the samples, so that a band frame
    // handed out after reading it finds its window written.
    std::atomic<int64_t> complete{0};
    float previous = 0;      // the de-emphasis's last output
    std::vector<float> recorded;  // the recording from sample recordedAt on, recordedGot of them real
    int64_t recordedAt = 0, recordedGot = 0;
    bool isReading = true;
    bool hasReadError = false;
    int readError = 0;
    // kResidualBands per frame measured or interpolated so far, from frame energiesBase on.
    std::vector<float> energies;
    int32_t energiesBase = 0;

    // The residual file, its frames written as they become final.
    veska::BufferedWriter output;
    int32_t framesWritten = 0;
    bool hasWriteError = false;
    int writeError = 0;
};

// sampleCount: the recording's length in samples; header: the track file's; recording: the
// recording opened once more at its first sample, which the run reads in step with the analysis;
// output: the residual file after its header, to which the frames go as they become final.
// threads: the analysis's, beside which the residual keeps a few of its own. False when the
// buffers cannot be had.
bool startResidual(ResidualRun &run, const veska::AnalysisHeader &header, int64_t sampleCount,
                   veska::SoundInput &&recording, veska::BufferedWriter &&output, int threads);

// Takes the next frame written to the track file, its count records (a copy: they may change
// after), from one thread, in frame order. The resynthesis follows trackosc2's at factor 1.
void addResidualFrame(ResidualRun &run, const veska::PeakRecord *records, size_t count);

enum class ResidualStatus {
    Ok,
    ReadError,   // reading the recording failed (errno set)
    WriteError,  // writing the residual file failed (errno set)
    NoMemory,    // the band measurement's transform could not be had
};

// After the last frame: waits for the residual and writes the band energies of every frame added
// (framesSeen), in frame order, kResidualBands to a frame: each band's mean square from a low
// percentile of the power of its bins away from the frame's partials, so that what is left of the
// partials does not count as noise. The values do not depend on the threads.
ResidualStatus finishResidual(ResidualRun &run);

// The percentile of a band's bins its power is taken from.
constexpr double kBandQuantile = 0.3;
// Which of n values, counted from the smallest (1-based), stands for that percentile.
size_t bandOrderStatistic(size_t n);
// The mean of the k-th smallest of n values of an exponential distribution of mean 1: the power of
// a bin of noise is so distributed, so that value over this is the band's mean.
double exponentialOrderFactor(size_t n, size_t k);
