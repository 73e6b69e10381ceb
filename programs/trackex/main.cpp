// SPDX-License-Identifier: GPL-3.0-or-later
// trackex: McAulay-Quatieri partial-tracking analysis of a monaural sound into a ".mq" file.
#include <cctype>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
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
#include "programs/trackex/frame_chain.h"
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
    // Negated comparisons refuse NaN as well as values out of range; o from 3 to below 16 is
    // exactly N from 16 to 65536.
    if (!(fminHz > 0.0) || !(o >= 3.0) || !(o < 16.0))
        failf("Error: fmin must give an FFT length between %d and %d\n", kMinFftLength, kMaxFftLength);
    // At 44100 Hz and fmin 20, o is about 13.6 and truncates to 13, giving N = 16384.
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
// Batches in hand: the oldest being written, the later ones analysed and matched at once.
constexpr size_t kBatchesInHand = 8;
// A batch's peaks and its matched frames are kept one batch longer than its samples: the next
// batch's matching starts a few frames into it.
constexpr size_t kBatchRing = kBatchesInHand + 1;
// How many frames early a batch's matching starts when the frames before it are not matched yet:
// enough that its guessed state has almost always become the true one by its first frame.
constexpr long kLeadInFrames = 16;

// A batch's frames: their peaks, as the threads analyse them, and the matching of them.
struct BatchFrames {
    long first = 0;
    int frames = 0;
    std::vector<std::vector<SpectrumPeak>> peaks;
    std::atomic<int> analysed{0};
    FrameRun run;
    bool isExact = false;  // the matching started from the true state (checked by the writer otherwise)
    long doneBatch = -1;   // the batch whose matching is done, under FrameWork::lock
};

// Each batch is one item a frame, analysed on any thread, then one last item that matches its frames.
struct FrameWork {
    const SpectrumAnalyser &analyser;
    std::vector<FrameScratch> scratch;  // one per thread
    std::vector<TrackMatcher> matchers;  // one per thread
    FrameBatch batches[kBatchesInHand];  // the samples, by queue slot
    long batchInSlot[kBatchesInHand] = {};
    BatchFrames frames[kBatchRing];  // by batch
    std::mutex lock;
    std::condition_variable analysedAll;
};

void awaitAnalysed(FrameWork &w, const BatchFrames &b)
{
    std::unique_lock<std::mutex> hold(w.lock);
    w.analysedAll.wait(hold, [&] { return b.analysed.load(std::memory_order_acquire) == b.frames; });
}

// The peaks of every frame of the batch, in order, after those in peaks.
void appendPeakPointers(const BatchFrames &b, std::vector<const std::vector<SpectrumPeak> *> &peaks)
{
    for (const std::vector<SpectrumPeak> &p : b.peaks) peaks.push_back(&p);
}

// A batch's frames through the matching: from the state the batch before left, when its matching is
// done and true; otherwise a few frames early, from a guess the writer checks.
void matchBatch(FrameWork &w, long batch, size_t thread)
{
    BatchFrames &mine = w.frames[size_t(batch) % kBatchRing];
    awaitAnalysed(w, mine);
    TrackMatcher &matcher = w.matchers[thread];
    std::vector<const std::vector<SpectrumPeak> *> peaks;
    const BatchFrames *before = batch > 0 ? &w.frames[size_t(batch - 1) % kBatchRing] : nullptr;
    bool isBeforeExact = false;
    if (before != nullptr) {
        std::lock_guard<std::mutex> hold(w.lock);
        isBeforeExact = before->doneBatch == batch - 1 && before->isExact;
    }
    if (before == nullptr) {
        restartMatcher(matcher, 0);
    } else if (isBeforeExact) {
        resumeMatcher(matcher, before->run.exit, mine.first);
    } else {
        awaitAnalysed(w, *before);
        const long leadIn = std::min<long>(kLeadInFrames, before->frames);
        restartMatcher(matcher, mine.first - leadIn);
        for (long k = before->frames - leadIn; k < before->frames; ++k) peaks.push_back(&before->peaks[size_t(k)]);
    }
    appendPeakPointers(mine, peaks);
    mine.run.first = mine.first;
    mine.run.end = mine.first + mine.frames;
    runFrames(matcher, peaks.data(), mine.run);
    std::lock_guard<std::mutex> hold(w.lock);
    mine.isExact = before == nullptr || isBeforeExact;
    mine.doneBatch = batch;
}

void analyseItem(void *context, size_t slot, size_t item, size_t thread)
{
    FrameWork &w = *static_cast<FrameWork *>(context);
    const long batch = w.batchInSlot[slot];
    BatchFrames &b = w.frames[size_t(batch) % kBatchRing];
    if (item == size_t(b.frames)) {
        matchBatch(w, batch, thread);
        return;
    }
    const FrameBatch &samples = w.batches[slot];
    analyseFrame(w.analyser, w.scratch[thread], samples.starts[item], samples.before[item], b.peaks[item]);
    if (b.analysed.fetch_add(1, std::memory_order_acq_rel) + 1 == b.frames) {
        std::lock_guard<std::mutex> hold(w.lock);
        w.analysedAll.notify_all();
    }
}

// The writer's side: the batch's frames, matched from the state the writer knows to be true. A
// batch matched from a guess that turned out wrong is matched again here, from the true state.
struct FrameOutput {
    BufferedWriter *output = nullptr;
    ResidualRun *residual = nullptr;
    int total = 0;
    long links = 0;
    MatcherState state;  // the true state after the batches written
    TrackMatcher matcher;
};

void writeBatch(FrameOutput &out, BatchFrames &b)
{
    if (!b.isExact && !sameMatcherState(b.run.entry, out.state)) {
        resumeMatcher(out.matcher, out.state, b.first);
        std::vector<const std::vector<SpectrumPeak> *> peaks;
        appendPeakPointers(b, peaks);
        runFrames(out.matcher, peaks.data(), b.run);
    }
    out.state = b.run.exit;
    size_t reportsFrom = 0, recordsFrom = 0, finished = 0;
    for (int k = 0; k < b.frames; ++k) {
        const int remaining = out.total - 1 - int(b.first + k);
        if (remaining % 25 == 0) {
            std::printf("%d out of %d frames remain to be processed      \r", remaining, out.total);
            std::fflush(stdout);
        }
        const size_t reportsEnd = b.run.reportEnds[size_t(k)];
        if (reportsEnd > reportsFrom) {
            std::fwrite(b.run.reports.data() + reportsFrom, 1, reportsEnd - reportsFrom, stdout);
            reportsFrom = reportsEnd;
        }
        if (out.residual != nullptr && b.first + k >= 1) {
            const size_t recordsEnd = b.run.recordEnds[finished++];
            addResidualFrame(*out.residual, b.run.records.data() + recordsFrom, recordsEnd - recordsFrom);
            recordsFrom = recordsEnd;
        }
    }
    writeOrExit(*out.output, b.run.bytes.data(), b.run.bytes.size());
    out.links += b.run.links;
}

// The threads analyse and match the batches in hand, several at once, while this one reads the
// next batches and writes the oldest in frame order. A frame's matches depend on the frame before's,
// so a batch matched before the one ahead of it is done starts from a guess, a few frames early;
// the guess almost always meets the true state by the batch's first frame, which is checked before
// anything is written. Returns the links written.
long runFrames(const Parameters &params, SoundInput &input, BufferedWriter &output, ResidualRun *residual)
{
    SpectrumAnalyser analyser;
    if (!makeSpectrumAnalyser(params.order, params.sampleRateHz, params.thresholdDb, kBatchFrames, analyser))
        failf("Error: no memory for analysis buffers!\n\n");
    const size_t threads = size_t(analysisThreadCount());
    FrameWork work{analyser, std::vector<FrameScratch>(threads), std::vector<TrackMatcher>(threads), {}, {}, {}, {}, {}};
    for (FrameScratch &s : work.scratch)
        if (!makeFrameScratch(analyser, s)) failf("Error: no memory for analysis buffers!\n\n");
    for (TrackMatcher &m : work.matchers) m = makeTrackMatcher(params.sampleRateHz);
    fillFirstSamples(analyser, input, size_t(params.leadFrames) * kTrackHopSamples);
    std::printf("initialization stage complete.\n");
    std::printf("Total frames to compute =%d\n", params.frames);
    std::fflush(stdout);

    FrameOutput out;
    out.output = &output;
    out.residual = residual;
    out.total = params.frames;
    out.matcher = makeTrackMatcher(params.sampleRateHz);
    BatchQueue queue;
    startBatchQueue(queue, kBatchesInHand, analyseItem, &work);
    addBatchWorkers(queue, threads - 1);

    int unread = params.frames;
    long handed = 0;
    bool isReading = true;
    size_t slot = 0;
    for (;;) {
        while (isReading && hasFreeSlot(queue, slot)) {
            isReading = unread > 0;
            if (!isReading) {
                closeBatchQueue(queue);
                break;
            }
            FrameBatch &samples = work.batches[slot];
            readBatch(analyser, input, unread, samples);
            BatchFrames &b = work.frames[size_t(handed) % kBatchRing];
            b.first = params.frames - unread;
            b.frames = samples.frames;
            b.peaks.resize(size_t(samples.frames));
            b.analysed.store(0, std::memory_order_relaxed);
            b.run.keepsRecords = residual != nullptr;
            work.batchInSlot[slot] = handed++;
            unread -= samples.frames;
            handOverBatch(queue, size_t(samples.frames) + 1);
        }
        if (!awaitOldestBatch(queue, slot)) break;
        writeBatch(out, work.frames[size_t(work.batchInSlot[slot]) % kBatchRing]);
        takeBackOldest(queue);
    }
    stopBatchQueue(queue);
    return out.links;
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
    std::vector<unsigned char> header;  // as first written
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
    // The header counts the frames the analysis is to write; the count is put right at the end.
    BufferedWriter writer = makeWriter(residual.file.fd);
    residual.header = encodeAnalysisHeader(residualHeader(header, header.frame_count));
    writeOrExit(writer, residual.header.data(), residual.header.size());
    if (!startResidual(residual.run, header, sampleCount, openRecordingAgain(options), std::move(writer),
                       analysisThreadCount()))
        failf("Error: no memory for analysis buffers!\n\n");
}

// count bytes at offset at of the file, whatever the descriptor's own offset.
bool writeAt(int fd, const unsigned char *bytes, size_t count, off_t at)
{
    for (size_t done = 0; done < count;) {
        const ssize_t wrote = ::pwrite(fd, bytes + done, count - done, at + off_t(done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += size_t(wrote);
    }
    return true;
}

void writeResidual(ResidualOutput &residual, const Options &options, const AnalysisHeader &header)
{
    switch (finishResidual(residual.run)) {
    case ResidualStatus::Ok: break;
    case ResidualStatus::ReadError: failf("input file read error!\n");
    case ResidualStatus::WriteError: failf("%s", kWriteError);
    case ResidualStatus::NoMemory: failf("Error: no memory for analysis buffers!\n\n");
    }
    ::close(residual.run.recording.fd);
    const int32_t frames = residual.run.framesSeen;
    // The header's numbers have fixed widths: the true count takes the place of the expected one.
    const std::vector<unsigned char> headerBytes = encodeAnalysisHeader(residualHeader(header, frames));
    if (headerBytes != residual.header &&
        (headerBytes.size() != residual.header.size() ||
         !writeAt(residual.file.fd, headerBytes.data(), headerBytes.size(), 0)))
        failf("%s", kWriteError);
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
