// SPDX-License-Identifier: GPL-3.0-or-later
// One synthesis run: output, report, table, oscillators, the sample loop over the variant's spans.
#include "synth/synthesize.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "base/errors.h"
#include "synth/oscillator_bank.h"
#include "synth/shorten_analysis.h"

namespace veska {

int limitHarmonics(int harmonicCount, float sampleRate, float limitFundamental)
{
    const double limit = std::trunc(double(sampleRate) / (2.0 * double(limitFundamental)));
    if (limit < double(harmonicCount)) harmonicCount = limit > 0.0 ? int(limit) : 0;
    return harmonicCount;
}

namespace {

// One pass of the sample loop: from start while t <= end, each output sample stretch times shorter
// than an analysis sample would be.
struct Span {
    float start;
    float end;
    float stretch;
};

// The output, how many more samples it can take, and why it stopped taking them.
struct OutputSink {
    SoundOutput *output;
    uint64_t room;
    SynthFailure failure;
};

uint64_t sampleRoom(const SoundOutput &output) { return outputSampleRoom(output.encoding); }

// The samples the spans will give, as the sample loop counts them; infinite or NaN for a time or a
// rate that is.
double plannedSamples(const std::vector<Span> &spans, float sampleRate)
{
    double samples = 0;
    for (const Span &span : spans) {
        const double seconds = double(span.end) - double(span.start);
        const double rate = double(span.stretch) * double(sampleRate);
        if (seconds >= 0) samples += seconds * rate + 1;
        else if (!(seconds < 0)) return seconds;
    }
    return samples;
}

bool writeToOutput(void *context, const float *samples, size_t count)
{
    OutputSink &sink = *static_cast<OutputSink *>(context);
    if (count > sink.room) {
        // A stretch so large that the file would pass what its header can describe: the run fails
        // as any other failed write does, instead of filling the disk with a file no reader takes.
        sink.failure = SynthFailure::OutputFull;
        return false;
    }
    sink.room -= count;
    if (writeSamples(*sink.output, samples, count)) return true;
    sink.failure = SynthFailure::WriteFailed;
    return false;
}

void printReport(const SynthVariant &variant, const SynthRequest &request, int harmonics, float endTime)
{
    if (variant.report == SynthReport::RateAndHarmonics) {
        std::printf("Synthesis sample frequency = %.0f\n", request.sampleRate);
        std::printf("Synthesis number of harmonics = %d\n", harmonics);
    } else {
        std::printf("\nFor synthesis: sample rate is %.0f, fundamental frequency is %.1f\n", request.sampleRate,
                    request.limitFundamental);
        std::printf("               number of harmonics is %d, amplitude scale factor is %.3f\n", harmonics,
                    request.ampfac);
        if (variant.report == SynthReport::WithDuration) std::printf("               duration is %.3f\n", endTime);
    }
    std::fflush(stdout);
}

// The window's reads: a frame the file no longer gives (cut or changed since its length was
// checked) stops the run as the other failures of the loop do. unread stays -1 while every read
// succeeded.
struct WindowReader {
    const HarmonicFrameSource *source;
    int harmonics;
    int unread;
};

bool readWindowFrames(void *context, int first, int count, float *amplitude, float *deviation)
{
    WindowReader &reader = *static_cast<WindowReader *>(context);
    if (readHarmonicFrames(*reader.source, reader.harmonics, first, count, amplitude, deviation)) return true;
    reader.unread = first;
    return false;
}

// Every frame with only the harmonics that will sound, for the edits that rework the whole analysis.
// False when the file no longer gives them.
bool loadSoundingHarmonics(HarmonicData &data, const HarmonicFrameSource &source, int harmonics)
{
    const size_t width = size_t(harmonics) + 1, rows = size_t(std::max(source.frameCount, 0));
    data.amplitude.assign(rows * width, 0.0f);
    data.deviation.assign(rows * width, 0.0f);
    if (!readHarmonicFrames(source, harmonics, 0, int(rows), data.amplitude.data(), data.deviation.data()))
        return false;
    data.harmonicCount = harmonics;
    data.rowWidth = int(width);
    data.frameCount = int(rows);
    return true;
}

// The output, or why it could not be had.
SynthResult openOutputOf(SoundOutput &output, const SynthVariant &variant, const SynthRequest &request)
{
    SynthResult result;
    switch (openSoundOutput(output, request.outputPath, request.sampleRate, request.floatOutput, request.swapBytes,
                            variant.auNotice)) {
    case OutputOpening::Opened: break;
    case OutputOpening::NotCreated:
        result.failure = SynthFailure::OutputNotCreated;
        result.savedErrno = errno;
        break;
    case OutputOpening::HeaderRefused:
        result.failure = SynthFailure::OutputHeader;
        result.header = output.sound.failure;
        break;
    case OutputOpening::UnsupportedName: result.failure = SynthFailure::UnsupportedName; break;
    }
    return result;
}

SynthResult failure(SynthFailure what)
{
    SynthResult result;
    result.failure = what;
    return result;
}

// The passes of the sample loop: one from 0 over the stretched duration, or the three segments.
std::vector<Span> spansOf(const SynthVariant &variant, const SynthRequest &request, const AnalysisHeader &header)
{
    std::vector<Span> spans;
    if (variant.timeMapping == SynthTimeMapping::Segments) {
        for (size_t i = 0; i < 3; ++i)
            spans.push_back({request.segmentStarts[i], request.segmentStarts[i + 1], request.segmentFactors[i]});
    } else {
        spans.push_back({0.0f, float(double(header.duration) * double(request.timeFactor)), 1.0f});
    }
    return spans;
}

// Where the bank finds its frames: the rows held in data, or a window the reader fills.
BankFrames bankFramesOf(const HarmonicData &data, const HarmonicFrameSource &source, int harmonics, bool holdsAll,
                        FrameWindow &window, WindowReader &windowReader)
{
    BankFrames frames;
    frames.fundamental = data.header.fundamental;
    frames.rowWidth = harmonics + 1;
    if (holdsAll) {
        frames.amplitude = data.amplitude.data();
        frames.deviation = data.deviation.data();
        // Never trust a count beyond the rows actually held.
        const size_t rowsHeld = data.amplitude.size() / size_t(frames.rowWidth);
        frames.frameCount = size_t(std::max(data.frameCount, 0)) <= rowsHeld ? data.frameCount : int(rowsHeld);
    } else {
        window.fill = readWindowFrames;
        window.context = &windowReader;
        frames.window = &window;
        frames.frameCount = std::max(source.frameCount, 0);
    }
    return frames;
}

// The run itself; synthesize drops the output and closes the source around it.
SynthResult synthesizeInto(SoundOutput &output, HarmonicData &data, HarmonicFrameSource &source,
                           const SynthVariant &variant, const SynthRequest &request)
{
    const int harmonics =
        std::min(limitHarmonics(request.harmonicCount, request.sampleRate, request.limitFundamental),
                 source.harmonicCount);
    // Only the harmonics that sound are read. The shortening edit reworks every frame, so it has
    // them all in memory; otherwise the frames are read as the clock reaches them, and a run holds
    // a few hundred of them however long the analysis.
    const bool holdsAll = variant.shortensFirst;
    if (holdsAll) {
        if (!loadSoundingHarmonics(data, source, harmonics)) return failure(SynthFailure::FramesUnread);
        shortenAnalysis(data, request.segmentStarts, request.segmentFactors);
    }

    const SynthResult opened = openOutputOf(output, variant, request);
    if (opened.failure != SynthFailure::None) return opened;

    const AnalysisHeader &header = data.header;
    const float framePeriod = float(double(header.frame_period) * double(request.timeFactor));
    const std::vector<Span> spans = spansOf(variant, request, header);
    // Refused before the first sample: a stretch that never ends would otherwise write until the
    // file or the disk is full.
    const double samples = plannedSamples(spans, request.sampleRate);
    if (!(samples <= double(sampleRoom(output)))) {
        SynthResult result = failure(SynthFailure::TooLong);
        result.seconds = samples / double(request.sampleRate);
        return result;
    }
    printReport(variant, request, harmonics, spans[0].end);

    const std::unique_ptr<float[]> cosTable = makeCosineTable();
    if (!cosTable) return failure(SynthFailure::NoTableMemory);

    // Phases the file does not hold start at 0.
    std::vector<float> phases(size_t(harmonics) + 1, 0.0f);
    for (int k = 1; k <= harmonics && size_t(k) < data.initialPhases.size(); ++k) phases[k] = data.initialPhases[k];

    WindowReader windowReader = {&source, harmonics, -1};
    FrameWindow window;
    BankFrames frames = bankFramesOf(data, source, harmonics, holdsAll, window, windowReader);
    OscillatorBank bank;
    prepareOscillatorBank(bank, frames, phases.data(), harmonics,
                          float(double(kTableSteps) * double(request.frequencyScale) / double(request.sampleRate)),
                          cosTable.get());
    bank.appliesAmpfac = variant.appliesAmpfac;
    bank.ampfac = request.ampfac;
    bank.progress = stdout;

    std::printf("%s", variant.timeHeading);
    std::fflush(stdout);
    OutputSink outputSink = {&output, sampleRoom(output), SynthFailure::None};
    const SampleSink sink = {writeToOutput, &outputSink};
    const bool announcesSegments = variant.timeMapping == SynthTimeMapping::Segments;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (announcesSegments) {
            std::printf("<begin segment %zu>  ", i + 1);
            std::fflush(stdout);
        }
        const Span &span = spans[i];
        const double rate = double(span.stretch) * double(request.sampleRate);
        const SpanResult spanResult = runSpan(bank, frames, framePeriod, span.start, span.end, rate, sink);
        if (spanResult.end == SpanEnd::SinkRefused) return failure(outputSink.failure);
        if (windowReader.unread >= 0) {
            SynthResult result = failure(SynthFailure::WindowUnread);
            result.frame = windowReader.unread;
            return result;
        }
        if (spanResult.end == SpanEnd::ClockStalled) {
            // A stretch so large (or a rate so small) that the clock no longer moves: the rest
            // would repeat one sample forever.
            SynthResult result = failure(SynthFailure::ClockStalled);
            result.seconds = spanResult.lastTime;
            return result;
        }
        if (announcesSegments) std::printf("\n");
    }
    std::printf("%s", variant.afterLoop);
    if (!finishSoundOutput(output)) {
        if (output.sound.failure.failure == HeaderFailure::None) return failure(SynthFailure::WriteFailed);
        SynthResult result = failure(SynthFailure::OutputHeader);
        result.header = output.sound.failure;
        return result;
    }
    return SynthResult{};
}

}  // namespace

SynthResult synthesize(HarmonicData &data, HarmonicFrameSource &source, const SynthVariant &variant,
                       const SynthRequest &request)
{
    SoundOutput output;
    const SynthResult result = synthesizeInto(output, data, source, variant, request);
    if (result.failure != SynthFailure::None) abandonSoundFile(output.sound);
    closeHarmonicFrames(source);
    return result;
}

void synthesizeOrExit(HarmonicData &data, HarmonicFrameSource &source, const SynthVariant &variant,
                      const SynthRequest &request)
{
    const SynthResult result = synthesize(data, source, variant, request);
    switch (result.failure) {
    case SynthFailure::None: return;
    case SynthFailure::FramesUnread: failf("Cannot read frame %d\n", result.frame);
    case SynthFailure::WindowUnread: failf("\nCannot read frame %d\n", result.frame);
    case SynthFailure::OutputNotCreated:
        failf("%s output file %s cannot be created\n%s\n", variant.programName, request.outputPath,
              std::strerror(result.savedErrno));
    case SynthFailure::UnsupportedName: unsupportedOutputType();
    case SynthFailure::OutputHeader: headerFailureExit(result.header);
    case SynthFailure::TooLong: failf(kSynthesisTooLong, result.seconds);
    case SynthFailure::NoTableMemory: failf("%s", variant.noTableMemory);
    case SynthFailure::OutputFull: failf("\nError: the output file cannot hold more samples\n");
    case SynthFailure::ClockStalled:
        failf("\nError: the sample clock cannot advance beyond %.3f seconds\n", result.seconds);
    case SynthFailure::WriteFailed: failf("%s", kOutputWriteError);
    }
    failf("%s", kOutputWriteError);
}

}  // namespace veska
