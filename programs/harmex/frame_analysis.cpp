// SPDX-License-Identifier: GPL-3.0-or-later
#include "programs/harmex/frame_analysis.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <new>
#include <utility>

#include "dsp/fft.h"
#include "dsp/thread_count.h"
#include "fileio/descriptor.h"
#include "dsp/vector_atan2.h"
#include "base/errors.h"
#include "base/math_constants.h"
#include "programs/harmex/resample_stream.h"

using namespace veska;

constexpr int kProgressEvery = 50;
constexpr int kTailPasses = 3;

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

namespace {

struct FrameLoop {
    const AnalysisParameters &parameters;
    const RecordShape &shape;
    FrameStorage &storage;
    BufferedWriter &writer;
    size_t readPos = 0;
    size_t writePos = 0;
    FrameTotals totals;
};

}  // namespace

static void printProgress(int frame, float framePeriod, const FrameTotals &totals)
{
    std::printf("write frame %d, t = %7.3f, a1 = %.1f, df1 = %.3f\n", frame, frame * framePeriod, totals.a1,
                totals.df1);
    std::fflush(stdout);
}

// One frame from the ring, its record written; then the ring and the spectra move on by one hop.
static void analyseOneFrame(FrameLoop &loop, const char *writeErrorText)
{
    const size_t n = size_t(loop.parameters.fftLength);
    const size_t hop = size_t(loop.parameters.hopSamples);
    FrameStorage &s = loop.storage;

    // The ring unrolled into time order, windowed.
    const size_t firstPart = n - loop.readPos;
    for (size_t i = 0; i < firstPart; i++)
        s.cur.re[i] = s.ring[loop.readPos + i] * s.window[i];
    for (size_t i = firstPart; i < n; i++)
        s.cur.re[i] = s.ring[i - firstPart] * s.window[i];
    transformFrame(s.cur, loop.shape, s.fftPlan);

    measureRecord(s.prev, s.cur, loop.parameters, loop.shape, s.record.get(), s.measureSpace.get(),
                  s.measureSpace.get() + n / 2);
    if (!writeHarmonicFrame(loop.writer, s.record.get(), loop.shape.entryCount))
        failf("%s", writeErrorText);

    const HarmonicPair &first = s.record[loop.shape.isFull ? 1 : 0];
    loop.totals.a1 = first.amplitude;
    loop.totals.df1 = first.deviation;
    if (loop.totals.recordCount % kProgressEvery == 0)
        printProgress(loop.totals.recordCount, loop.parameters.framePeriodSeconds, loop.totals);

    loop.totals.recordCount++;
    loop.readPos = (loop.readPos + hop) % n;
    loop.writePos = (loop.writePos + hop) % n;
    for (size_t i = 0; i < hop; i++)
        s.ring[loop.writePos + i] = 0.0f;
    std::swap(s.prev, s.cur);
}

FrameTotals analyseFrames(ResampleReader &resampler, SoundInput &input, BufferedWriter &writer,
                          const AnalysisParameters &parameters, const RecordShape &shape, FrameStorage &storage)
{
    const size_t n = size_t(parameters.fftLength);
    const size_t hop = size_t(parameters.hopSamples);
    FrameLoop loop{parameters, shape, storage, writer, 0, 0, FrameTotals{}};

    std::printf("\nStart processing input samples\n");
    std::fflush(stdout);
    resampleRead(resampler, input, storage.ring, n);
    loop.totals.peak = largestMagnitude(storage.ring, n, 0.0f);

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

    loop.writePos = 0;
    loop.readPos = hop;
    // From here on the resampler works a hop at a time, ahead of the frames when there are threads.
    ResampleStream stream;
    startResampleStream(stream, resampler, input, hop, analysisThreadCount());
    bool ended = nextResampledHop(stream, storage.ring) != 0;
    std::printf("Compute and write spectrum data to output file\n");
    const char *loopError = shape.isFull ? "FFT data file write error\n" : "Harmonic data file write error\n";
    while (!ended) {
        loop.totals.peak = largestMagnitude(storage.ring + loop.writePos, hop, loop.totals.peak);
        analyseOneFrame(loop, loopError);
        ended = nextResampledHop(stream, storage.ring + loop.writePos) != 0;
    }
    stopResampleStream(stream);
    // Zeros enter behind the last samples, so the end of the tone decays through three more frames.
    for (int pass = 0; pass < kTailPasses; pass++)
        analyseOneFrame(loop, "file write error\n");
    return loop.totals;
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
