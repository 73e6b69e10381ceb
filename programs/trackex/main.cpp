// SPDX-License-Identifier: GPL-3.0-or-later
// trackex: McAulay-Quatieri partial-tracking analysis of a monaural sound into a ".mq" file.
#include <cctype>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/program.h"
#include "analysis/header.h"
#include "analysis/residual_file.h"
#include "analysis/track_frame.h"
#include "analysis/track_time.h"
#include "fileio/buffered_writer.h"
#include "fileio/descriptor.h"
#include "dsp/batch_queue.h"
#include "dsp/thread_count.h"
#include "fileio/output_file.h"
#include "programs/trackex/peak_matching.h"
#include "programs/trackex/residual.h"
#include "programs/trackex/spectrum_peaks.h"
#include "base/errors.h"
#include "console/console.h"
#include "sound/sound_input.h"

using namespace veska;

namespace {
constexpr const char *kUsage = "Usage: %s [-x] [-s] [-r residual] fmin headfile sndfile outfile.mq threshold(dB)\n"
                               "       where '-x' means exchange byte order for '.fp' or '.sh' files.\n"
                               "       '-s' analyses from the first sample: frames over silence before it, so\n"
                               "       that the resynthesis keeps the attack.\n"
                               "       '-r residual' also writes what the tracks leave out (the noise), as band\n"
                               "       energies per frame, to the file residual (trackosc2 -r plays it).\n";

constexpr const char *kWriteError = "file write error\n";
constexpr int kMinFftLength = 16;
constexpr int kMaxFftLength = 65536;

struct Options {
    bool swapRaw = false;
    bool fromFirstSample = false;
    const char *residualPath = nullptr;
    const char *fminText = nullptr;
    const char *headPath = nullptr;
    const char *soundPath = nullptr;
    const char *outputPath = nullptr;
    const char *thresholdText = nullptr;
};

Options parseArguments(int argc, char **argv)
{
    Options options;
    int first = 1;
    // The first argument is always taken as options when it starts with '-'; after it, only a
    // letter does, so that a negative number is still refused as the value it stands for.
    for (; first < argc && argv[first][0] == '-' && (first == 1 || std::isalpha((unsigned char)argv[first][1]));
         ++first) {
        switch (argv[first][1]) {
        case 'x': options.swapRaw = true; break;
        case 's': options.fromFirstSample = true; break;
        case 'r':
            if (argv[first][2] != '\0') {
                options.residualPath = argv[first] + 2;
            } else if (first + 1 < argc) {
                options.residualPath = argv[++first];
            }
            break;
        default: errorExitAsIsf("%s: unknown option flag", argv[0]);
        }
    }
    if (argc - first < 5)
        failf(kUsage, argv[0]);
    options.fminText = argv[first];
    options.headPath = argv[first + 1];
    options.soundPath = argv[first + 2];
    options.outputPath = argv[first + 3];
    options.thresholdText = argv[argc - 1];
    // 0 dB is a threshold like any other: text that is no number must not become it. (fmin's
    // check refuses 0.)
    requireNumberArgument("trackex", "threshold", options.thresholdText);
    requireArgumentInRange("trackex", "threshold", options.thresholdText, NumberRange::Float);
    requireArgumentInRange("trackex", "fmin", options.fminText, NumberRange::Double);
    return options;
}

struct Parameters {
    float sampleRateHz = 0;
    float thresholdDb = 0;
    int order = 0;  // log2(N) - 1
    int fftLength = 0;
    int frames = 0;  // L
    float framePeriod = 0;
    int leadFrames = 0;  // frames over the silence before the first sample
};

// N = 2^(o+1) with o = log2(sr / fmin) + 2.5 truncated; refused unless 16 <= N <= 65536.
int fftOrderOrExit(double fminHz, float sampleRateHz)
{
    const double o = std::log2(double(sampleRateHz) / fminHz) + 2.5;
    if (!(fminHz > 0.0) || !(o >= 3.0) || !(o < 16.0))
        failf("Error: fmin must give an FFT length between %d and %d\n", kMinFftLength, kMaxFftLength);
    return int(o);
}

SoundOpenResult openSoundAs(const Options &options, int fd, SoundFileKind kind, SoundInput &input)
{
    SoundInputRules rules;
    rules.swapRaw = options.swapRaw;
    return openSoundInput(fd, kind, rules, input);
}

SoundInput openSound(const Options &options)
{
    std::printf("Begin trackex: Spectrum peak tracking of file %s\n\n", options.soundPath);
    const int fd = openInputFile(options.soundPath);
    if (fd < 0) failf("trackex: cannot open input sound file %s\n\n", options.soundPath);
    refuseUnreadableInput(fd, options.soundPath, /* raw samples may be none */ true);
    refuseAnalysisAsSound(fd, options.soundPath);
    const SoundFileKind kind = inputKindOfName(options.soundPath);
    if (kind == SoundFileKind::None) failf("Cannot detect input sound file type. Abort job.\n%s", kFormatsTaken);
    std::printf(" input file type is %s\n", soundKindName(kind));
    std::fflush(stdout);
    SoundInput input;
    const SoundOpenResult opened = openSoundAs(options, fd, kind, input);
    switch (opened.failure) {
    case SoundOpenFailure::None: break;
    case SoundOpenFailure::UnknownKind:
    case SoundOpenFailure::Header: headerFailureExit(opened.header);
    case SoundOpenFailure::WavBits:
        errorExitAsIsf("cannot read WAVE file samples in %d-bit format.\n%s", opened.value, kConvertTo16Bits);
    case SoundOpenFailure::NotMonaural: failf("input file is not monaural !! Can't process!.\n%s", kConvertToMono);
    }
    std::printf("Input file is monaural (thank you!).\n");
    std::fflush(stdout);
    // A header may claim more samples than the file holds; past its end there is nothing to analyse.
    const int64_t available = soundBytesRemaining(input) / int64_t(sampleBytes(input.encoding));
    if (input.count > available) input.count = available;
    return input;
}

AnalysisHeader readHeadfile(const char *path)
{
    const int fd = openInputFile(path);
    if (fd < 0) failf("trackex: cannot open header file %s\n\n", path);
    refuseUnreadableInput(fd, path);
    AnalysisHeader header;
    rdat(fd, header, path);
    ::close(fd);
    std::printf("\nheader data read in\n");
    std::fflush(stdout);
    return header;
}

BufferedWriter createOutput(OutputFile &file, const Options &options)
{
    const char *path = options.outputPath;
    refuseOutputNamingInput(path, {options.headPath, options.soundPath});
    std::printf("Write output data to file %s\n\n", path);
    std::fflush(stdout);
    if (!openOutput(file, path)) {
        const int reason = errno;
        failf("cannot create MQ output file %s\n%s\n\n", path, std::strerror(reason));
    }
    BufferedWriter writer = makeWriter(file.fd);
    // A partial-track file is about four times the sound: a long recording's runs to hundreds of MB.
    writer.writebackEvery = kLargeOutputWritebackBytes;
    return writer;
}

void writeOrExit(BufferedWriter &writer, const void *bytes, size_t count)
{
    if (!writerWrite(writer, bytes, count)) failf("%s", kWriteError);
}

void printParameters(const Parameters &p, const AnalysisHeader &h)
{
    std::printf("Analysis parameters are:\n");
    std::printf("Analysis threshold is %0.2f dB\n", double(p.thresholdDb));
    std::printf("Length of FFT used in analysis is %d\n", p.fftLength);
    std::printf("Base frequency of FFT is %f\n", double(h.fundamental));
    std::printf("Time between analysis frames is %.5f seconds\n", double(p.framePeriod));
    std::printf("Analyze %d frames\n", p.frames);
    std::fflush(stdout);
    std::printf("File duration is %.3f\n", double(h.duration));
    // The calendar text ends in its own newline: a blank line follows, as in harmex.
    std::printf("Analysis begun at %s\n", h.analysis_date.c_str());
}

// Frames analysed together: enough that handing a batch to the threads costs little beside it.
constexpr int kBatchFrames = 128;
// Batches in hand: one being matched, the next ones being analysed.
constexpr size_t kBatchesInHand = 3;
// Frames handed from the first step of the matching to the second at a time, and how many such
// pieces may wait: the frames in between are held, peaks and all, until the second step is done.
constexpr int kMatchedFrames = 32;
constexpr size_t kMatchedInHand = 4;

// The frames of the batches in hand and their peaks, analysed on any thread.
struct FrameWork {
    const SpectrumAnalyser &analyser;
    std::vector<FrameScratch> scratch;  // one per thread
    std::vector<std::vector<SpectrumPeak>> peaks;  // one per thread
    FrameBatch batches[kBatchesInHand];
    std::vector<PeakFrame> frames[kBatchesInHand];  // each frame's peaks as the matching takes them
};

void analyseItem(void *context, size_t slot, size_t frame, size_t thread)
{
    FrameWork &w = *static_cast<FrameWork *>(context);
    const FrameBatch &b = w.batches[slot];
    analyseFrame(w.analyser, w.scratch[thread], b.starts[frame], b.before[frame], w.peaks[thread]);
    framePeaks(w.peaks[thread], w.frames[slot][frame]);
}

// A batch of frames through the first step of their matching, with the counts their progress lines
// show (-1 for none).
struct MatchedBatch {
    std::vector<int> remaining;
};

struct FrameRun {
    TrackMatcher matcher;
    int remaining = 0;  // frames still to match, as the progress lines count them
};

void matchBatch(FrameRun &run, int frames, PeakFrame *fresh, MatchedBatch &out)
{
    out.remaining.clear();
    for (int f = 0; f < frames; ++f, --run.remaining) {
        out.remaining.push_back(run.remaining % 25 == 0 ? run.remaining : -1);
        matchFrame(run.matcher, fresh[f]);
    }
}

// The second step of the batch's frames, in order, and each frame they finish written.
// What the second step hands on: the file, the count of records written that continue into the next
// frame, and the residual, when one is wanted, which takes every frame written.
struct MatchedOutput {
    BufferedWriter *output = nullptr;
    long links = 0;
    ResidualRun *residual = nullptr;
};

void completeBatch(TrackMatcher &matcher, const MatchedBatch &m, int total, MatchedOutput &out)
{
    for (const int remaining : m.remaining) {
        if (remaining >= 0) {
            std::printf("%d out of %d frames remain to be processed      \r", remaining, total);
            std::fflush(stdout);
        }
        if (!completeFrame(matcher)) continue;
        if (!matcher.reports.empty()) std::fputs(matcher.reports.c_str(), stdout);
        if (writeTrackFrame(*out.output, matcher.records.data(), matcher.records.size()) != TrackFrameStatus::Ok)
            failf("%s", kWriteError);
        for (const PeakRecord &record : matcher.records) out.links += record.link != 0 ? 1 : 0;
        if (out.residual != nullptr) addResidualFrame(*out.residual, matcher.records);
    }
}

struct MatchedWriter {
    BatchQueue queue;
    MatchedBatch batches[kMatchedInHand];
    TrackMatcher *matcher = nullptr;
    int total = 0;
    MatchedOutput out;
};

void completeInTurn(MatchedWriter &w)
{
    size_t slot = 0;
    while (awaitOldestBatch(w.queue, slot)) {
        completeBatch(*w.matcher, w.batches[slot], w.total, w.out);
        takeBackOldest(w.queue);
    }
}

// The threads analyse the next batches while this one matches the oldest, and the second step of
// the matching, with the encoding and the writing, runs on a thread of its own behind the first.
// The first step stays in frame order on one thread: each frame's matches depend on the frame
// before's. Returns the links written.
long runFrames(const Parameters &params, SoundInput &input, BufferedWriter &output, ResidualRun *residual)
{
    SpectrumAnalyser analyser;
    if (!makeSpectrumAnalyser(params.order, params.sampleRateHz, params.thresholdDb, kBatchFrames, analyser))
        failf("Error: no memory for analysis buffers!\n\n");
    const size_t threads = size_t(analysisThreadCount());
    FrameWork work{analyser, std::vector<FrameScratch>(threads), std::vector<std::vector<SpectrumPeak>>(threads), {}, {}};
    for (FrameScratch &s : work.scratch)
        if (!makeFrameScratch(analyser, s)) failf("Error: no memory for analysis buffers!\n\n");
    for (auto &f : work.frames) f.resize(kBatchFrames);
    fillFirstSamples(analyser, input, size_t(params.leadFrames) * kTrackHopSamples);
    std::printf("initialization stage complete.\n");
    std::printf("Total frames to compute =%d\n", params.frames);
    std::fflush(stdout);

    BatchQueue queue;
    startBatchQueue(queue, kBatchesInHand, analyseItem, &work);
    const size_t framesAhead = (kMatchedInHand + 1) * size_t(kMatchedFrames);
    FrameRun run{makeTrackMatcher(params.sampleRateHz, framesAhead), params.frames - 1};
    MatchedWriter writer;
    writer.matcher = &run.matcher;
    writer.total = params.frames;
    writer.out = MatchedOutput{&output, 0, residual};
    startBatchQueue(writer.queue, kMatchedInHand, nullptr, nullptr);
    std::thread writing;
    const bool isWritingApart = threads >= 2 && tryStartThread(writing, completeInTurn, std::ref(writer));
    addBatchWorkers(queue, threads - (isWritingApart ? 2 : 1));

    int unread = params.frames;
    bool isReading = true;
    size_t slot = 0;
    for (;;) {
        while (isReading && hasFreeSlot(queue, slot)) {
            isReading = unread > 0;
            if (!isReading) {
                closeBatchQueue(queue);
                break;
            }
            readBatch(analyser, input, unread, work.batches[slot]);
            unread -= work.batches[slot].frames;
            handOverBatch(queue, size_t(work.batches[slot].frames));
        }
        if (!awaitOldestBatch(queue, slot)) break;
        const int frames = work.batches[slot].frames;
        for (int first = 0; first < frames; first += kMatchedFrames) {
            const size_t matched = isWritingApart ? awaitFreeSlot(writer.queue) : 0;
            matchBatch(run, std::min(kMatchedFrames, frames - first), work.frames[slot].data() + first,
                       writer.batches[matched]);
            if (isWritingApart)
                handOverBatch(writer.queue, 0);
            else
                completeBatch(run.matcher, writer.batches[matched], params.frames, writer.out);
        }
        takeBackOldest(queue);
    }
    stopBatchQueue(queue);
    if (isWritingApart) {
        closeBatchQueue(writer.queue);
        writing.join();
    }
    return writer.out.links;
}

// A threshold with its minus sign forgotten (60 for -60) finds no peak in a quiet note: the run
// succeeds and writes frames without a single track, which no later program can use.
void warnWhenNoLinks(long links, const Parameters &params)
{
    if (links > 0 || params.frames < 2) return;
    std::fprintf(stderr,
                 "trackex: warning: the analysis has no tracks: no peak above the threshold of %0.2f dB went on "
                 "into the next frame\n"
                 "(the threshold is 20 log10 of half a peak's amplitude, in 16-bit sample units after "
                 "pre-emphasis: a full-scale sine is near 84 dB; -60 leaves the choice to the floor 50 dB below "
                 "each frame's strongest peak)\n",
                 double(params.thresholdDb));
}

// The residual's output, made beside the track file's and published after it.
struct ResidualOutput {
    bool wanted = false;
    OutputFile file;
    ResidualRun run;
};

void createResidualOutput(ResidualOutput &residual, const Options &options)
{
    const char *path = options.residualPath;
    if (path == nullptr) return;
    refuseOutputNamingInput(path, {options.headPath, options.soundPath});
    if (std::strcmp(path, options.outputPath) == 0 || outputIsInput(path, options.outputPath))
        failf("The residual file and the track file must be two files.\n");
    if (!openOutput(residual.file, path)) {
        const int reason = errno;
        failf("cannot create residual output file %s\n%s\n\n", path, std::strerror(reason));
    }
    residual.wanted = true;
}

// The recording once more, from its first sample: the residual reads it in step with the analysis.
SoundInput openRecordingAgain(const Options &options)
{
    const int fd = openInputFile(options.soundPath);
    SoundInput input;
    if (fd < 0 || openSoundAs(options, fd, inputKindOfName(options.soundPath), input).failure != SoundOpenFailure::None)
        failf("trackex: cannot open input sound file %s\n\n", options.soundPath);
    return input;
}

void startResidualOutput(ResidualOutput &residual, const Options &options, const AnalysisHeader &header,
                         int64_t sampleCount)
{
    if (!residual.wanted) return;
    if (!startResidual(residual.run, header, sampleCount, openRecordingAgain(options), analysisThreadCount()))
        failf("Error: no memory for analysis buffers!\n\n");
}

void writeResidual(ResidualOutput &residual, const Options &options, const AnalysisHeader &header)
{
    std::vector<float> energies;
    if (!finishResidual(residual.run, energies)) failf("input file read error!\n");
    ::close(residual.run.recording.fd);
    const int32_t frames = residual.run.framesSeen;
    BufferedWriter writer = makeWriter(residual.file.fd);
    const std::vector<unsigned char> headerBytes = encodeAnalysisHeader(residualHeader(header, frames));
    writeOrExit(writer, headerBytes.data(), headerBytes.size());
    if (!writeResidualFrames(writer, energies) || !writerFlush(writer)) failf("%s", kWriteError);
    std::printf("Residual of %d frames written to file %s\n", frames, options.residualPath);
}

}  // namespace

constexpr ProgramHelp kProgramHelp = {
    "trackex",
    "Partial-tracking (McAulay-Quatieri) analysis of a mono sound: every 128 samples the peaks of a\n"
    "Kaiser-windowed spectrum are linked into tracks with births and deaths. fmin, the lowest frequency\n"
    "expected, sets the FFT length; the threshold is an absolute peak floor in dB. -s analyses from the\n"
    "first sample, with frames over silence before it, so that the resynthesis keeps the attack; -r\n"
    "also writes the residual (what the tracks leave out, as band energies) for trackosc2 -r.",
    "trackex 100 head.an note.wav note.mq -60"};

int main(int argc, char **argv)
{
    startProgram(argc, argv, kProgramHelp, kUsage);
    std::printf("TRACKEX: McAulay and Quatieri partial-tracking analysis\n");
    std::printf("WIN32 port v1.0 ZEB January 2000\n");
    const Options options = parseArguments(argc, argv);

    SoundInput input = openSound(options);
    const bool isRaw = input.kind == SoundFileKind::FP || input.kind == SoundFileKind::SH;
    Parameters params;
    params.sampleRateHz = isRaw ? 22050.0f : float(input.sampleRate);

    AnalysisHeader header = readHeadfile(options.headPath);
    printHeaderDescription(header);
    header.analysis_format = kPartialTrackFormat;
    std::printf("Analysis format is: %s\n", header.analysis_format.c_str());
    header.sample_rate = params.sampleRateHz;
    std::printf("Signal sample rate is (taken as): %6.0f\n", double(header.sample_rate));
    header.channel_count = 1;
    std::printf("No. of channels is %d\n", header.channel_count);
    std::printf("Comments: %s\n", header.comments.c_str());
    std::fflush(stdout);

    params.order = fftOrderOrExit(leadingValue<double>(options.fminText, Conversion::AnyDouble), params.sampleRateHz);
    params.fftLength = 2 << params.order;
    OutputFile outputFile;
    BufferedWriter output = createOutput(outputFile, options);
    ResidualOutput residual;
    createResidualOutput(residual, options);
    if (std::time(nullptr) == time_t(-1)) sysErrorExit("time():");
    header.analysis_date = localTimeText();

    params.thresholdDb = float(leadingValue<double>(options.thresholdText, Conversion::AnyDouble));
    if (options.fromFirstSample) params.leadFrames = leadFramesFromFirstSample(params.fftLength);
    params.frames = int(input.count / kTrackHopSamples) + params.leadFrames;
    params.framePeriod = float(kTrackHopSamples) / params.sampleRateHz;
    header.interp_factor = params.thresholdDb;
    header.frame_period = params.framePeriod;
    header.duration = float(params.frames - 1) * params.framePeriod;
    header.fft_length = params.fftLength;
    header.fundamental = params.sampleRateHz / float(params.fftLength);
    header.peak = 20000.0f;
    header.harmonic_count = params.leadFrames;
    header.frame_count = params.frames;
    const std::vector<unsigned char> headerBytes = encodeAnalysisHeader(header);
    writeOrExit(output, headerBytes.data(), headerBytes.size());
    printParameters(params, header);

    startResidualOutput(residual, options, header, input.count);
    const long links = runFrames(params, input, output, residual.wanted ? &residual.run : nullptr);

    ::close(input.fd);
    if (!writerFlush(output)) failf("%s", kWriteError);
    if (residual.wanted) {
        std::printf("\n");
        writeResidual(residual, options, header);
    }
    if (!publishOutput(outputFile) || (residual.wanted && !publishOutput(residual.file))) failf("%s", kWriteError);
    std::printf("\nMQ Analysis completed.\n");
    warnWhenNoLinks(links, params);
    return 0;
}
