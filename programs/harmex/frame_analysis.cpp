// SPDX-License-Identifier: GPL-3.0-or-later
#include "programs/harmex/frame_analysis.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <utility>

#include "dsp/batch_queue.h"
#include "dsp/fft.h"
#include "dsp/thread_count.h"
#include "fileio/descriptor.h"
#include "dsp/vector_atan2.h"
#include "base/errors.h"
#include "base/math_constants.h"

using namespace veska;

constexpr int kProgressEvery = 50;

RecordShape recordShape(const AnalysisParameters &parameters, bool isFull)
{
    RecordShape shape;
    shape.isFull = isFull;
    shape.amplitudeScale = isFull ? 1.0f : simpleAmplitudeScale(parameters.fftLength);
    shape.entryCount = isFull ? size_t(parameters.fftLength / 2) : size_t(parameters.harmonicCount);
    return shape;
}

bool allocateFrameStorage(const AnalysisParameters &parameters, FrameStorage *storage)
{
    const size_t n = size_t(parameters.fftLength);
    // ring, two spectra of two arrays, window, phases
    storage->block.reset(new (std::nothrow) float[6 * n + n / 2]());
    storage->record.reset(new (std::nothrow) HarmonicPair[n / 2]);
    storage->measureSpace.reset(new (std::nothrow) double[n]);
    if (!storage->block || !storage->record || !storage->measureSpace || !makeFftPlan(parameters.fftOrder, &storage->fftPlan))
        return false;
    float *p = storage->block.get();
    storage->ring = p;
    storage->prev = Spectrum{p + n, p + 2 * n};
    storage->cur = Spectrum{p + 3 * n, p + 4 * n};
    storage->window = p + 5 * n;
    storage->phases = p + 6 * n;
    return true;
}

static size_t binOfEntry(const RecordShape &shape, size_t entry)
{
    return shape.isFull ? entry : 2 * (entry + 1);
}

// The spectrum of a windowed frame in place: "simple" records read only the harmonics' bins, the
// even bins up to 2H.
static void transformFrame(const Spectrum &frame, const RecordShape &shape, const FftPlan &plan)
{
    if (shape.isFull)
        fft(frame.re, frame.im, plan);
    else
        fftEvenBins(frame.re, frame.im, int(2 * shape.entryCount), plan);
}

void initialPhases(const Spectrum &first, const AnalysisParameters &parameters, const RecordShape &shape,
                   float *phases)
{
    const double cyclesPerSample = double(parameters.fundamentalHz) / parameters.sampleRateHz;
    for (size_t e = 0; e < shape.entryCount; e++) {
        const size_t k = binOfEntry(shape, e);
        // One input sample ahead: "full" counts bin k as k + 1 periods of f0, "simple" harmonic h as h.
        const double multiple = shape.isFull ? double(k + 1) : double(e + 1);
        const double measured = std::atan2(-double(first.im[k]), double(first.re[k]));
        phases[e] = static_cast<float>(measured + kTwoPi * multiple * cyclesPerSample);
    }
}

void measureRecord(const Spectrum &prev, const Spectrum &cur, const AnalysisParameters &parameters,
                   const RecordShape &shape, HarmonicPair *record, double *steps, double *across)
{
    // In three sweeps, so that the middle one is the arctangents alone, four at a time.
    for (size_t e = 0; e < shape.entryCount; e++) {
        const size_t k = binOfEntry(shape, e);
        const double pr = prev.re[k], pi = prev.im[k];
        const double qr = cur.re[k], qi = cur.im[k];
        record[e].amplitude = static_cast<float>(std::sqrt(pr * pr + pi * pi) * shape.amplitudeScale);
        steps[e] = qi * pr - pi * qr;
        across[e] = qr * pr + qi * pi;
    }
    atan2Many(steps, across, steps, shape.entryCount);
    const double radiansToHz = -kTwoPi * parameters.framePeriodSeconds;
    for (size_t e = 0; e < shape.entryCount; e++) {
        const size_t k = binOfEntry(shape, e);
        // A hop of N/4 advances bin k by k quarter turns; what is left is the deviation.
        double d = steps[e] - double(k % 4) * (std::numbers::pi / 2);
        while (d < -std::numbers::pi)
            d += kTwoPi;
        while (d > std::numbers::pi)
            d -= kTwoPi;
        record[e].deviation = static_cast<float>(d / radiansToHz);
    }
}

static float largestMagnitude(const float *values, size_t count, float peak)
{
    for (size_t i = 0; i < count; i++) {
        const float a = std::fabs(values[i]);
        if (a > peak)
            peak = a;
    }
    return peak;
}

static void printProgress(int frame, float framePeriod, const FrameTotals &totals)
{
    std::printf("write frame %d, t = %7.3f, a1 = %.1f, df1 = %.3f\n", frame, frame * framePeriod, totals.a1,
                totals.df1);
    std::fflush(stdout);
}

namespace {

// Frames are analysed in batches, each on one thread: its resampled values made from the place of
// its first and the samples under them, the spectrum of the frame before its first, and one record
// per frame. Batches overlap by the N values of that frame before, made again, so no batch waits for
// another; the records are written in frame order as batches come back.
constexpr size_t kValuesPerBatch = 16384;
constexpr size_t kMinFramesPerBatch = 16;

struct HarmexBatch {
    ResampleSpan span;       // the values from the frame before the first on; past the end, zeros
    bool isFirst = false;    // the batch starts with the first frame
    size_t frames = 0;
    size_t wholeHops = 0;    // frames whose hop was read whole: only their values count for the peak
    std::vector<float> values;
    std::vector<HarmonicPair> records;  // frames x entries
    std::vector<unsigned char> bytes;   // the records as the file holds them
    float peak = 0;
};

// What one thread needs: two spectra, measureRecord's working space and the samples under a batch.
struct FrameScratch {
    std::unique_ptr<float[]> block;
    std::unique_ptr<double[]> measureSpace;
    std::vector<double> samples;
    Spectrum prev, cur;
};

struct FrameWork {
    const AnalysisParameters &parameters;
    const RecordShape &shape;
    const FrameStorage &storage;
    const ResampleReader &resampler;
    const StoredSamples stored;
    std::vector<HarmexBatch> batches;
    std::vector<FrameScratch> scratch;
};

bool makeFrameScratch(size_t n, FrameScratch &s)
{
    s.block.reset(new (std::nothrow) float[4 * n]());
    s.measureSpace.reset(new (std::nothrow) double[n]);
    if (!s.block || !s.measureSpace)
        return false;
    s.prev = Spectrum{s.block.get(), s.block.get() + n};
    s.cur = Spectrum{s.block.get() + 2 * n, s.block.get() + 3 * n};
    return true;
}

void windowValues(const float *values, const float *window, size_t n, const Spectrum &frame)
{
    for (size_t i = 0; i < n; i++)
        frame.re[i] = values[i] * window[i];
}

// An input that ends inside the first hop after the first frame: the places of that hop it did not
// reach hold the first frame's values one ring turn before, as the ring kept them (the hop was read
// into it before the slot was cleared), and harmex's files have always had them so.
void keepFirstHopAsItWasRead(float *values, size_t delivered, size_t n, size_t hop)
{
    for (size_t v = std::max(delivered, n); v < n + hop; v++)
        values[v] = v - n < delivered ? values[v - n] : 0.0f;
}

void analyseBatch(void *context, size_t slot, size_t, size_t thread)
{
    FrameWork &w = *static_cast<FrameWork *>(context);
    HarmexBatch &b = w.batches[slot];
    FrameScratch &s = w.scratch[thread];
    const size_t n = size_t(w.parameters.fftLength);
    const size_t hop = size_t(w.parameters.hopSamples);
    b.values.assign(n + b.frames * hop, 0.0f);
    makeSpanValues(w.resampler, w.stored, b.span, s.samples, b.values.data());
    if (b.isFirst)
        keepFirstHopAsItWasRead(b.values.data(), b.span.count, n, hop);
    b.peak = 0;
    for (size_t f = 0; f < b.wholeHops; f++)
        b.peak = largestMagnitude(b.values.data() + n + f * hop, hop, b.peak);

    windowValues(b.values.data(), w.storage.window, n, s.prev);
    transformFrame(s.prev, w.shape, w.storage.fftPlan);
    b.records.resize(b.frames * w.shape.entryCount);
    for (size_t f = 0; f < b.frames; f++) {
        windowValues(b.values.data() + (f + 1) * hop, w.storage.window, n, s.cur);
        transformFrame(s.cur, w.shape, w.storage.fftPlan);
        measureRecord(s.prev, s.cur, w.parameters, w.shape, b.records.data() + f * w.shape.entryCount,
                      s.measureSpace.get(), s.measureSpace.get() + n / 2);
        std::swap(s.prev, s.cur);
    }
    b.bytes.resize(b.records.size() * kHarmonicPairBytes);
    encodeHarmonicFrame(b.bytes.data(), b.records.data(), b.records.size());
}

// After the read that meets the end come three more frames, zeros entering behind the last values,
// so that the end of the tone decays through them.
constexpr size_t kTailFrames = 3;

// The walk over the values, in order, on one thread. Frame f holds values f hop to f hop + N - 1 of
// the run, and record r compares frames r and r + 1: it reads hop r, the values from N + r hop on.
struct BatchPlanner {
    const ResampleReader &resampler;
    SoundInput &input;
    ResampleWalk walk;
    size_t hop = 0, n = 0, framesPerBatch = 0;
    ResamplePlace batchStart;  // the place of the next batch's first value
    uint64_t nextRecord = 0;
};

void walkPlanner(BatchPlanner &p, uint64_t target)
{
    walkTo(p.resampler, p.walk, p.input, target, p.batchStart.newest - kSincTaps);
}

// The hops read whole: all of them while the end is not known.
uint64_t wholeHopCount(const BatchPlanner &p)
{
    if (!p.walk.isEnded)
        return UINT64_MAX;
    return p.walk.frontValue >= p.n ? (p.walk.frontValue - p.n) / p.hop : 0;
}

// The first N values, for the first frame, made on the walking thread.
void walkFirstFrame(BatchPlanner &p, float *values)
{
    walkPlanner(p, p.n);
    ResampleSpan span;
    takeSpan(p.walk, p.batchStart, 0, span);
    std::vector<double> samples;
    makeSpanValues(p.resampler, p.walk.source.stored, span, samples, values);
}

bool planBatch(BatchPlanner &p, HarmexBatch &b)
{
    const uint64_t first = p.nextRecord;
    const uint64_t wholeHops = wholeHopCount(p);
    if (wholeHops != UINT64_MAX && first >= wholeHops + kTailFrames)
        return false;
    const uint64_t firstValue = first * p.hop;
    const uint64_t nextFirstValue = firstValue + p.framesPerBatch * p.hop;
    walkPlanner(p, nextFirstValue);
    const ResamplePlace nextStart = p.walk.front;
    walkPlanner(p, nextFirstValue + p.n);

    const uint64_t hops = wholeHopCount(p);
    const uint64_t records = hops == UINT64_MAX ? UINT64_MAX : hops + kTailFrames;
    b.frames = size_t(std::min<uint64_t>(p.framesPerBatch, records - first));
    b.wholeHops = size_t(std::min<uint64_t>(b.frames, hops > first ? hops - first : 0));
    // The walk stops at the batch's last value or at the end, whichever comes first.
    takeSpan(p.walk, p.batchStart, firstValue, b.span);
    b.isFirst = first == 0;
    p.batchStart = nextStart;
    p.nextRecord = first + b.frames;
    return true;
}

// The records written in frame order, with the progress lines and the peak.
struct BatchWriter {
    BufferedWriter &writer;
    const AnalysisParameters &parameters;
    const RecordShape &shape;
    BatchQueue &queue;
    FrameWork &work;
    FrameTotals &totals;
};

void writeBatch(BatchWriter &w, const HarmexBatch &b)
{
    const char *loopError = w.shape.isFull ? "FFT data file write error\n" : "Harmonic data file write error\n";
    const size_t frameBytes = w.shape.entryCount * kHarmonicPairBytes;
    if (b.peak > w.totals.peak)
        w.totals.peak = b.peak;
    for (size_t f = 0; f < b.frames; f++) {
        if (!writerWrite(w.writer, b.bytes.data() + f * frameBytes, frameBytes))
            failf("%s", f < b.wholeHops ? loopError : "file write error\n");
        const HarmonicPair &entry = b.records[f * w.shape.entryCount + (w.shape.isFull ? 1 : 0)];
        w.totals.a1 = entry.amplitude;
        w.totals.df1 = entry.deviation;
        if (w.totals.recordCount % kProgressEvery == 0)
            printProgress(w.totals.recordCount, w.parameters.framePeriodSeconds, w.totals);
        w.totals.recordCount++;
    }
}

void writeBatchesInTurn(BatchWriter &w)
{
    size_t slot = 0;
    while (awaitOldestBatch(w.queue, slot)) {
        writeBatch(w, w.work.batches[slot]);
        takeBackOldest(w.queue);
    }
}

}  // namespace

FrameTotals analyseFrames(ResampleReader &resampler, SoundInput &input, BufferedWriter &writer,
                          const AnalysisParameters &parameters, const RecordShape &shape, FrameStorage &storage)
{
    const size_t n = size_t(parameters.fftLength);
    const size_t hop = size_t(parameters.hopSamples);
    FrameTotals totals;

    std::printf("\nStart processing input samples\n");
    std::fflush(stdout);
    BatchPlanner planner{resampler, input, startResampleWalk(input), hop, n,
                         std::max(kMinFramesPerBatch, kValuesPerBatch / hop), {}, 0};
    walkFirstFrame(planner, storage.ring);
    totals.peak = largestMagnitude(storage.ring, n, 0.0f);

    std::printf("Load initial sample values (frame 0)\n");
    std::fflush(stdout);
    for (size_t i = 0; i < n; i++)
        storage.prev.re[i] = storage.ring[i] * storage.window[i];
    std::printf("Window and rotate data\n");
    std::fflush(stdout);
    transformFrame(storage.prev, shape, storage.fftPlan);
    std::printf("Do Fourier transform\n");
    std::fflush(stdout);

    initialPhases(storage.prev, parameters, shape, storage.phases);
    // Flushed at once so that a failing output is reported here, as an unbuffered write would be;
    // an empty block (no harmonics) counts as a failed write.
    if (shape.entryCount == 0 || !writeInitialPhaseBlock(writer, storage.phases, shape.entryCount) ||
        !writerFlush(writer))
        failf("Initial phase data: file write error\n");
    if (!shape.isFull) {
        std::printf("Write initial phase data for %d harmonics\n\n", parameters.harmonicCount);
        std::fflush(stdout);
    }

    const size_t threads = size_t(analysisThreadCount());
    FrameWork work{parameters, shape, storage, resampler, planner.walk.source.stored, {}, {}};
    work.batches.resize(2 * threads + 2);
    work.scratch.resize(threads);
    for (FrameScratch &s : work.scratch)
        if (!makeFrameScratch(n, s))
            failf("Memory allocation error\n");
    BatchQueue queue;
    startBatchQueue(queue, work.batches.size(), analyseBatch, &work);
    std::printf("Compute and write spectrum data to output file\n");
    BatchWriter out{writer, parameters, shape, queue, work, totals};

    // The walk over the values and the writing in frame order each on a thread of its own when there
    // are two, both doing frames when they can, and the frames on the others.
    std::thread taker;
    const bool isTakerApart = threads >= 2 && tryStartThread(taker, writeBatchesInTurn, std::ref(out));
    addBatchWorkers(queue, isTakerApart ? threads - 2 : threads - 1);
    if (isTakerApart) {
        for (;;) {
            const size_t slot = awaitFreeSlotHelping(queue, threads - 1);
            if (!planBatch(planner, work.batches[slot]))
                break;
            handOverBatch(queue, 1);
        }
        closeBatchQueue(queue);
        taker.join();
    } else {
        size_t slot = 0;
        bool isPlanning = true;
        for (;;) {
            while (isPlanning && hasFreeSlot(queue, slot)) {
                isPlanning = planBatch(planner, work.batches[slot]);
                if (isPlanning)
                    handOverBatch(queue, 1);
                else
                    closeBatchQueue(queue);
            }
            if (!awaitOldestBatch(queue, slot))
                break;
            writeBatch(out, work.batches[slot]);
            takeBackOldest(queue);
        }
    }
    stopBatchQueue(queue);
    return totals;
}

static void printFinalHeader(const AnalysisHeader &h)
{
    using F = HeaderField;
    static constexpr HeaderLine kFinal[] = {
        {F::Performer}, {F::Instrument}, {F::RecordDate}, {F::Pitch}, {F::Dynamic}, {F::Vibrato}, {F::Duration},
        {F::TonePart}, {F::SampleRate}, {F::ChannelCount}, {F::Comments}, {F::AnalysisFormat}, {F::InterpFactor},
        {F::Peak}, {F::Fundamental}, {F::FramePeriod}, {F::FftLength}, {F::HarmonicCount}, {F::FrameCount},
        {F::AnalysisDate},
    };
    std::printf("\nFinal header information written to output file:\n\n");
    printHeaderLines(h, kFinal);
    std::fflush(stdout);
}

void finishAnalysisFile(OutputFile &output, BufferedWriter &writer, AnalysisHeader &header, const FrameTotals &totals,
                        const AnalysisParameters &parameters, const std::string &outputPath)
{
    // The file holds one record more than it counts: readers never reach the last one.
    const int frameCount = totals.recordCount - 1;
    if (frameCount % kProgressEvery != 0)
        printProgress(frameCount, parameters.framePeriodSeconds, totals);
    std::fflush(stdout);

    // The writer still holds the last records: the tail's write error is the one to report.
    if (!writerFlush(writer))
        failf("file write error\n");
    header.duration = frameCount * parameters.framePeriodSeconds;
    header.peak = totals.peak;
    header.frame_count = frameCount;
    // The texts are those of the first writing, so the header keeps its length.
    if (!seekTo(output.fd, 0))
        failf("%s", kHeaderWriteError);
    wdat(output.fd, header);
    if (!publishOutput(output))
        failf("%s", kHeaderWriteError);

    printFinalHeader(header);
    std::printf("Analysis completed.\n");
    std::printf("Data written to file %s\n", outputPath.c_str());
}
