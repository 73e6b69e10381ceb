// SPDX-License-Identifier: GPL-3.0-or-later
// trackosc2: additive resynthesis of a partial-track file with a time factor that changes
// geometrically from start to end.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/program.h"
#include "base/byte_order.h"
#include "analysis/header.h"
#include "analysis/track_frame.h"
#include "analysis/residual_file.h"
#include "analysis/track_time.h"
#include "dsp/batch_queue.h"
#include "dsp/shaped_noise.h"
#include "dsp/thread_count.h"
#include "fileio/buffered_reader.h"
#include "fileio/buffered_writer.h"
#include "fileio/descriptor.h"
#include "synth/track_synthesis.h"
#include "base/errors.h"
#include "console/console.h"
#include "sound/sound_kind.h"
#include "sound/sound_output.h"
#include "synth/synth_output.h"

using namespace veska;

namespace {

struct Options {
    bool floatOutput = false;
    const char *residualPath = nullptr;
    const char *inputPath = nullptr;
    const char *outputPath = nullptr;
    double firstFactor = 0;
    double lastFactor = 0;
    float ampfac = 1.0f;
    double sampleRateArgument = 22050.0;
};

enum class OutputKind { Snd, Wav };

struct Output {
    SoundFile sound;
    OutputKind kind = OutputKind::Snd;
    // True when the file's byte order differs from the host's: .snd samples are big-endian, .wav
    // samples little-endian.
    bool swap = false;
};

void printBanner()
{
    printf("TRACKOSC2: additive synthesis of .mq format VESKA analysis files\n");
    printf("        with time-variable time-scaling.\n");
    printf("WIN32 port v1.0 ZEB January 2000.\n\n");
}

void printUsage(const char *program)
{
    printf("Usage: %s [-f] [-r residual] infile outfile timefac1 timefac2 [ampfac] [sr]\n\n", program);
    printf("   where  -f        = write floating-point samples (default: 16bit),\n"
           "          -r        = add the noise of the residual file (trackex -r) to the partials,\n"
           "                      stretched with them (VESKA_SEED seeds it),\n"
           "          infile    = input .mq format analysis file,\n"
           "          outfile   = output soundfile in .snd or .wav format,\n"
           "          timefac1  = starting time-scaling factor,\n"
           "          timefac2  = ending time-sclaing factor,\n"
           "          ampfac    = output amplitude scale factor (default 1.0),\n"
           "          sr        = output sample rate (default taken from infile header).\n"
           "                      If sr = 0, the default rate of 22050 is used\n");
}

Options parseArguments(int argc, char **argv)
{
    int first = 1;
    // "-r" takes the next argument as its file.
    for (; first < argc && argv[first][0] == '-'; ++first)
        if (strcmp(argv[first], "-r") == 0 && first + 1 < argc) ++first;
    if (argc - first < 4) usageExit(printUsage, argv[0]);
    Options options;
    for (int i = 1; i < first; ++i) {
        if (argv[i][1] == 'r') {
            options.residualPath = argv[i][2] != '\0' ? argv[i] + 2 : argv[++i];
            continue;
        }
        if (argv[i][1] != 'f') {
            errorExitAsIsf("%s: unknown option flag", argv[0]);
        }
        options.floatOutput = true;
    }
    options.inputPath = argv[first];
    options.outputPath = argv[first + 1];
    const char *names[] = {"timefac1", "timefac2", "ampfac", "sr"};
    for (int i = first + 2; i < argc && i <= first + 5; ++i)
        requireArgumentInRange("trackosc2", names[i - first - 2], argv[i], NumberRange::Float);
    options.firstFactor = leadingValue<double>(argv[first + 2], Conversion::AnyDouble);
    options.lastFactor = leadingValue<double>(argv[first + 3], Conversion::AnyDouble);
    if (argc - first > 4) options.ampfac = float(leadingValue<double>(argv[first + 4], Conversion::AnyDouble));
    if (argc - first > 5) {
        // 0 is a rate this check lets through; text that is no number must not become it.
        requireNumberArgument("trackosc2", "sr", argv[first + 5]);
        options.sampleRateArgument = leadingValue<double>(argv[first + 5], Conversion::AnyDouble);
    }
    return options;
}

void checkOptions(const Options &options)
{
    // Written as !(x > 0) so that a NaN is refused too; x <= 0 would let it through.
    if (!(options.firstFactor > 0)) failf("Error: timefac1 must be positive!\n");
    if (!(options.lastFactor > 0)) failf("Error: timefac2 must be positive!\n");
    if (!(options.ampfac > 0)) failf("Error: ampfac must be positive.\n");
    if (options.sampleRateArgument < 0) failf("Error: sr cannot be negative!\n");
}

// An integer for printing and for the sound headers; a damaged rate must not overflow.
int32_t truncatedRate(double sampleRateHz)
{
    // A NaN compares false and leaves here as INT32_MIN; casting it to an integer would be
    // undefined behaviour.
    if (!(sampleRateHz > -2147483648.0)) return INT32_MIN;
    if (sampleRateHz >= 2147483647.0) return INT32_MAX;
    return int32_t(sampleRateHz);
}

// Runs before main fills in a missing sample rate, so the listing shows the rate the file holds.
void printHeader(const AnalysisHeader &header)
{
    printf("\nAnalysis file header data:\n");
    printHeaderDescription(header);
    printf("Comments: %s\n", header.comments.c_str());
}

Output createOutput(const char *path, const char *inputPath, const char *residualPath, double sampleRateHz,
                    bool floatOutput)
{
    const size_t length = strlen(path);
    if (length < 4) errorExit("Filename must include an extension '.snd' or '.wav'.");
    refuseOutputNamingInput(path, {inputPath, residualPath});
    const int existing = openInputFile(path);
    if (existing >= 0) {
        close(existing);
        failf("Output file %s already exists.  Abort job.\n", path);
    }
    const char *suffix = path + length - 4;
    Output output;
    SoundFileKind kind = SoundFileKind::None;
    if (strcmp(suffix, ".snd") == 0) {
        kind = SoundFileKind::SND;
        output.kind = OutputKind::Snd;
        output.swap = hostIsLittleEndian;
    } else if (strcmp(suffix, ".wav") == 0) {
        kind = SoundFileKind::WAV;
        output.kind = OutputKind::Wav;
        output.swap = !hostIsLittleEndian;
    } else {
        errorExit("Sound file suffix should be '.snd' or '.wav'.");
    }
    // Published without replacing: a file that appears during the run is still never overwritten.
    if (!createSoundFile(output.sound, path, kind, truncatedRate(sampleRateHz), 1, floatOutput ? 32 : 16,
                         OutputMode::NoReplace)) {
        soundFailureOrExit(output.sound);
        if (errno == EEXIST) failf("Output file %s already exists.  Abort job.\n", path);
        const int reason = errno;
        failf("can't create file %s\n%s\n\n", path, strerror(reason));
    }
    return output;
}

// Reads frame 0 or 1, which must be there.
void readFirstFrame(BufferedReader &reader, TrackFrame &frame)
{
    const TrackFrameStatus status = readTrackFrame(reader, frame);
    if (status == TrackFrameStatus::Ok) return;
    if (status == TrackFrameStatus::NegativeCount) failf("count < 0 !\n");
    failf("file read error!\n");
}

// Reads a later frame; false at the clean end of the file. A frame cut short or a count the file
// cannot hold is damage and ends the run before anything is published: the tone would pass for
// whole.
bool readNextFrame(BufferedReader &reader, TrackFrame &frame)
{
    const TrackFrameStatus status = readTrackFrame(reader, frame);
    switch (status) {
    case TrackFrameStatus::Ok: return true;
    case TrackFrameStatus::EndOfFile: return false;
    case TrackFrameStatus::NegativeCount: failf("count < 0 !\n");
    default: failf("file read error!\n");
    }
}

struct SampleWriter;

struct Synthesis {
    SampleWriter *writer = nullptr;  // the samples' threads, when they have them
    TimeScale scale;
    double sampleRateHz = 0;
    std::vector<float> acc;
    std::vector<float> stored;  // a frame's samples as the file holds them
    OutputState state;
    bool withNoise = false;
    ShapedNoise noise;
    std::vector<float> noiseSamples;
    std::vector<float> noiseTerms;  // the emphasised noise of a frame, without threads
    float lastNoise = 0;  // the noise sample before the frame's first, for its emphasis
};

// The seed of the residual's noise: VESKA_SEED, a whole number, or a fixed one, so that a run is
// repeated exactly.
uint64_t noiseSeed()
{
    const char *text = getenv("VESKA_SEED");
    if (text == nullptr || text[0] == '\0') return 1;
    char *end = nullptr;
    errno = 0;
    const unsigned long long seed = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || text[0] == '-' || text[0] == '+' || isspace((unsigned char)text[0]))
        failf("trackosc2: VESKA_SEED \"%s\" is not a whole number\n", text);
    return seed;
}

// The residual of the track file, as noise on the partials' time map: frame r's band energies hold
// where the segment leaving track frame r begins.
void loadResidual(Synthesis &synthesis, const Options &options, const AnalysisHeader &tracks)
{
    const char *path = options.residualPath;
    const int fd = openInputFile(path);
    if (fd < 0) failf("can't open file %s\n\n", path);
    AnalysisHeader header;
    rdat(fd, header, path, AnalysisKind::Residual);
    if (header.frame_period != tracks.frame_period || header.fft_length != tracks.fft_length ||
        leadFrameCount(header) != leadFrameCount(tracks) || header.sample_rate != tracks.sample_rate)
        failf("%s is the residual of another analysis than %s\n", path, options.inputPath);
    BufferedReader reader = makeReader(fd);
    std::vector<float> energies;
    const ResidualReadStatus status = readResidualFrames(reader, header, energies);
    close(fd);
    if (status == ResidualReadStatus::ReadError) failf("file read error!\n");
    if (status != ResidualReadStatus::Ok) failf("%s: residual file damaged (frames missing or cut short)\n", path);
    TimeScale scale = synthesis.scale;
    std::vector<double> positions(energies.size() / kResidualBands);
    double at = 0;
    for (double &position : positions) {
        position = at;
        at += double(frameSamples(scale.hop, scale.factor));
        advanceTimeScale(scale);
    }
    if (!startShapedNoise(synthesis.noise, kResidualBandEdgesHz, kResidualBands, synthesis.sampleRateHz, noiseSeed(),
                          std::move(energies), std::move(positions)))
        failf("\nmemory alloc error!\n");
    synthesis.withNoise = true;
}

// A noise sample emphasised as the partials are, so that the de-emphasis of the output gives the
// noise back as it was measured: what a frame's samples get added.
float emphasisedNoiseSample(float value, float previous)
{
    return float(value - kTrackPreEmphasis * previous);
}

// The next count samples of the noise, emphasised.
void emphasisedNoise(Synthesis &synthesis, size_t count, float *out)
{
    synthesis.noiseSamples.resize(count);
    nextShapedNoise(synthesis.noise, synthesis.noiseSamples.data(), count);
    for (size_t n = 0; n < count; ++n) {
        const float v = synthesis.noiseSamples[n];
        out[n] = emphasisedNoiseSample(v, synthesis.lastNoise);
        synthesis.lastNoise = v;
    }
}

void addNoise(const float *noise, size_t count, float *acc)
{
    for (size_t n = 0; n < count; ++n) acc[n] += noise[n];
}

// Converts count samples of acc and writes them; the first skipped of them (samples before the
// recording's start) are converted, so the de-emphasis runs on, but neither written nor counted in
// the maximum and the clips.
void convertAndWrite(Synthesis &synthesis, Output &output, bool floatOutput, float ampfac, const float *acc,
                     size_t count, size_t skipped)
{
    const bool waveScale = output.kind == OutputKind::Wav;
    // The samples in one write (the buffer holds a frame or a piece of them, in floats).
    std::vector<float> &stored = synthesis.stored;
    stored.resize(std::max(synthesis.acc.size(), count));
    bool ok;
    if (floatOutput) {
        const size_t n = floatOutputSamples(acc, count, skipped, waveScale, output.swap, synthesis.state, stored.data());
        ok = writerWrite(output.sound.writer, stored.data(), n * 4);
    } else {
        int16_t *values = reinterpret_cast<int16_t *>(stored.data());
        const size_t n = int16OutputSamples(acc, count, skipped, ampfac, output.swap, synthesis.state, values);
        ok = writerWrite(output.sound.writer, values, n * 2);
    }
    if (!ok) failf("file write error!\n");
}

// With threads the output goes in pieces of many frames. The reading thread sets every segment's
// start phases, a cheap pass that must run in frame order, and hands the frames over; their samples
// are made on any thread, each frame apart from the others, and a thread of its own converts and
// writes the pieces in order, since the de-emphasis is a recurrence of one sample after another
// over the whole output (a carried state would change its rounding, and with it the samples).
constexpr size_t kPieceSamples = 32768;
// Frames squeezed to no samples still bring their peaks: a piece is handed over after this many
// frames whatever their length, so the pieces' memory stays bounded.
constexpr size_t kPieceFrames = 1024;
// A piece's frames go to the threads in groups of about this many samples: a frame alone is too
// little to hand to another thread.
constexpr size_t kGroupSamples = 2048;
// What the pieces in hand may hold together, in samples, when frames are so long that a piece is
// one of them: at least two pieces are in hand whatever their size.
constexpr size_t kSamplesInHand = size_t(1) << 22;

struct PieceSegment {
    size_t frame = 0;  // it runs from this frame of the piece to the next
    size_t at = 0;     // its first sample in the piece
    size_t samples = 0;
    int64_t noiseAt = 0;  // the residual's noise sample its first sample gets
};

struct Piece {
    std::vector<SynthPeak> peaks;     // the frames' peaks, one frame after another
    std::vector<size_t> frameStarts;  // frame k's peaks are [frameStarts[k], frameStarts[k + 1])
    std::vector<PieceSegment> segments;
    std::vector<size_t> groups;  // the first segment of each group
    size_t groupSamples = 0;     // in the last group
    std::vector<float> acc;      // the piece's samples, count of them
    size_t count = 0, skipped = 0;
};

struct SampleWriter {
    BatchQueue queue;
    std::vector<Piece> pieces;
    Synthesis *synthesis = nullptr;
    Output *output = nullptr;
    bool floatOutput = false;
    float ampfac = 0;
    int32_t hop = 0;
    double sampleRateHz = 0;
    bool withNoise = false;
    // The residual's noise is made by the threads as well, each stretch on its own (its samples do
    // not depend on the ones before), with working space per thread.
    const ShapedNoise *noise = nullptr;
    std::vector<NoiseScratch> noiseScratch;
    std::vector<std::vector<float>> noiseSamples;
    int64_t noiseMade = 0;  // noise samples given to segments so far
    std::thread thread;
    size_t filling = 0;  // the slot of the piece being filled
    bool isFilling = false;
};

// The emphasised noise of the consecutive segments [first, last) of a piece, one value a sample.
const float *groupNoise(SampleWriter &w, const Piece &piece, size_t first, size_t last, size_t thread)
{
    const int64_t from = piece.segments[first].noiseAt;
    const int64_t end = piece.segments[last - 1].noiseAt + int64_t(piece.segments[last - 1].samples);
    // The sample before the first, which its emphasis takes (none before the noise's first).
    const int64_t before = from > 0 ? 1 : 0;
    std::vector<float> &values = w.noiseSamples[thread];
    values.resize(size_t(end - from + before));
    shapedNoiseRange(*w.noise, w.noiseScratch[thread], from - before, values.size(), values.data());
    float previous = before != 0 ? values[0] : 0.0f;
    for (size_t n = size_t(before); n < values.size(); ++n) {
        const float v = values[n];
        values[n] = emphasisedNoiseSample(v, previous);
        previous = v;
    }
    return values.data() + before;
}

// Makes the samples of one group of a piece's segments.
void makeGroup(void *context, size_t slot, size_t item, size_t thread)
{
    SampleWriter &w = *static_cast<SampleWriter *>(context);
    Piece &piece = w.pieces[slot];
    const size_t first = piece.groups[item];
    const size_t last = item + 1 < piece.groups.size() ? piece.groups[item + 1] : piece.segments.size();
    const float *noise = w.withNoise ? groupNoise(w, piece, first, last, thread) : nullptr;
    for (size_t s = first; s < last; ++s) {
        const PieceSegment &segment = piece.segments[s];
        const size_t *starts = &piece.frameStarts[segment.frame];
        float *acc = piece.acc.data() + segment.at;
        synthesizeFrameSamples(piece.peaks.data() + starts[0], starts[1] - starts[0], piece.peaks.data() + starts[1],
                               starts[2] - starts[1], w.hop, w.sampleRateHz, segment.samples, acc);
        if (noise != nullptr) addNoise(noise + (segment.noiseAt - piece.segments[first].noiseAt), segment.samples, acc);
    }
}

Piece &fillingPiece(SampleWriter &w)
{
    if (!w.isFilling) {
        w.filling = awaitFreeSlot(w.queue);
        w.isFilling = true;
        Piece &piece = w.pieces[w.filling];
        piece.peaks.clear();
        piece.frameStarts.assign(1, 0);
        piece.segments.clear();
        piece.groups.clear();
        piece.groupSamples = 0;
        piece.acc.clear();
        piece.count = 0;
        piece.skipped = 0;
    }
    return w.pieces[w.filling];
}

// Hands over the piece being filled.
void handOverPiece(SampleWriter &w)
{
    if (!w.isFilling) return;
    handOverBatch(w.queue, w.pieces[w.filling].groups.size());
    w.isFilling = false;
}

void writeInTurn(SampleWriter &w)
{
    size_t slot = 0;
    while (awaitOldestBatch(w.queue, slot)) {
        const Piece &piece = w.pieces[slot];
        convertAndWrite(*w.synthesis, *w.output, w.floatOutput, w.ampfac, piece.acc.data(), piece.count, piece.skipped);
        takeBackOldest(w.queue);
    }
}

void appendFrame(Piece &piece, const std::vector<SynthPeak> &peaks)
{
    piece.peaks.insert(piece.peaks.end(), peaks.begin(), peaks.end());
    piece.frameStarts.push_back(piece.peaks.size());
}

// Adds the segment from → to of samples samples, the start phases of from set and to's advanced
// already, to the piece being filled; the skipped lead the run, so those of a piece lead it.
void addPieceSegment(SampleWriter &w, const std::vector<SynthPeak> &from,
                     const std::vector<SynthPeak> &to, size_t samples, size_t skipped)
{
    Piece &piece = fillingPiece(w);
    // Frames follow each other, so the frame a segment leaves is the one the piece's last ran to.
    if (piece.frameStarts.size() == 1) appendFrame(piece, from);
    appendFrame(piece, to);
    if (piece.groups.empty() || piece.groupSamples >= kGroupSamples) {
        piece.groups.push_back(piece.segments.size());
        piece.groupSamples = 0;
    }
    piece.segments.push_back({piece.frameStarts.size() - 3, piece.count, samples, w.noiseMade});
    w.noiseMade += int64_t(samples);
    piece.groupSamples += samples;
    piece.count += samples;
    piece.skipped += skipped;
    piece.acc.resize(piece.count);
    if (piece.count >= kPieceSamples || piece.segments.size() >= kPieceFrames) handOverPiece(w);
}

// Starts the samples' threads when there may be two; without them the samples are written as they
// come.
void startSampleWriter(SampleWriter &w, Synthesis &synthesis, Output &output, const Options &options)
{
    const int threads = analysisThreadCount();
    if (threads < 2) return;
    w.synthesis = &synthesis;
    w.output = &output;
    w.floatOutput = options.floatOutput;
    w.ampfac = options.ampfac;
    w.hop = synthesis.scale.hop;
    w.sampleRateHz = synthesis.sampleRateHz;
    w.withNoise = synthesis.withNoise;
    if (w.withNoise) {
        w.noise = &synthesis.noise;
        w.noiseScratch.resize(size_t(threads));
        w.noiseSamples.resize(size_t(threads));
        for (NoiseScratch &scratch : w.noiseScratch)
            if (!makeNoiseScratch(scratch)) failf("\nmemory alloc error!\n");
    }
    const size_t pieceRoom = kPieceSamples + longestFrameSamples(synthesis.scale);
    const size_t slots = std::clamp(kSamplesInHand / pieceRoom, size_t(2), size_t(2 * threads));
    w.pieces.resize(slots);
    startBatchQueue(w.queue, slots, makeGroup, &w);
    if (!tryStartThread(w.thread, writeInTurn, std::ref(w))) return;
    synthesis.writer = &w;
    // The writing thread makes samples too while it waits for the oldest piece.
    addBatchWorkers(w.queue, size_t(threads - 1));
}

// Every sample handed over is written when this returns.
void stopSampleWriter(SampleWriter &w, Synthesis &synthesis)
{
    if (synthesis.writer == nullptr) return;
    handOverPiece(w);
    closeBatchQueue(w.queue);
    w.thread.join();
    stopBatchQueue(w.queue);
    synthesis.writer = nullptr;
}

// Silence for the time between the recording's start and frame 0.
void writeLeadIn(Synthesis &synthesis, Output &output, const Options &options, int64_t samples)
{
    std::fill(synthesis.acc.begin(), synthesis.acc.end(), 0.0f);
    while (samples > 0) {
        SampleWriter *w = synthesis.writer;
        const size_t room = w != nullptr ? kPieceSamples : synthesis.acc.size();
        const size_t count = size_t(std::min<int64_t>(samples, int64_t(room)));
        samples -= int64_t(count);
        if (w == nullptr) {
            convertAndWrite(synthesis, output, options.floatOutput, options.ampfac, synthesis.acc.data(), count, 0);
            continue;
        }
        Piece &piece = fillingPiece(*w);
        piece.count += count;
        piece.acc.resize(piece.count, 0.0f);
        if (piece.count >= kPieceSamples) handOverPiece(*w);
    }
}

void synthesize(BufferedReader &reader, Synthesis &synthesis, Output &output, const Options &options,
                int32_t frameCount, int64_t startOffset)
{
    TrackFrame frame;
    std::vector<SynthPeak> from, to, next;
    readFirstFrame(reader, frame);
    loadSynthFrame(frame.peaks, from);
    readFirstFrame(reader, frame);
    loadSynthFrame(frame.peaks, to);
    linkSynthFrame(from, to.size());

    int64_t skip = startOffset < 0 ? -startOffset : 0;
    bool leadInWritten = false;
    int64_t remaining = frameCount;
    const int32_t hop = synthesis.scale.hop;
    size_t samples = frameSamples(hop, synthesis.scale.factor);
    while (readNextFrame(reader, frame)) {
        loadSynthFrame(frame.peaks, next);
        linkSynthFrame(to, next.size());
        // Like every sample, the lead-in exists only where a segment follows it.
        if (!leadInWritten && startOffset > 0) writeLeadIn(synthesis, output, options, startOffset);
        leadInWritten = true;
        const size_t skipped = size_t(std::min<int64_t>(skip, int64_t(samples)));
        skip -= int64_t(skipped);
        if (synthesis.writer != nullptr) {
            advanceOscillatorPhases(from, to, hop, synthesis.sampleRateHz, samples);
            addPieceSegment(*synthesis.writer, from, to, samples, skipped);
        } else {
            float *acc = synthesis.acc.data();
            synthesizeFrame(from, to, hop, synthesis.sampleRateHz, samples, acc);
            if (synthesis.withNoise) {
                synthesis.noiseTerms.resize(samples);
                emphasisedNoise(synthesis, samples, synthesis.noiseTerms.data());
                addNoise(synthesis.noiseTerms.data(), samples, acc);
            }
            convertAndWrite(synthesis, output, options.floatOutput, options.ampfac, acc, samples, skipped);
        }
        std::swap(from, to);
        std::swap(to, next);
        advanceTimeScale(synthesis.scale);
        samples = frameSamples(hop, synthesis.scale.factor);
        --remaining;
        if (remaining % 25 == 0) printf("%4lld frames remain to be processed\n", (long long)remaining);
        fflush(stdout);
    }
}

// Refused before the output exists: a factor of 1e5 would write for hours towards a file no header
// can describe. Every frame is counted at the largest factor the run reaches.
void refuseEndlessSynthesis(const Synthesis &synthesis, int32_t frameCount, bool floatOutput)
{
    const double samples = double(std::max(frameCount, 0)) * (double(frameSamples(synthesis.scale.hop, synthesis.scale.highest)) + 1);
    const uint64_t room = outputSampleRoom(floatOutput ? SampleEncoding::FLOAT32 : SampleEncoding::INT16);
    if (samples > double(room)) failf(kSynthesisTooLong, samples / synthesis.sampleRateHz);
}

void finishOutput(Output &output, const Synthesis &synthesis, const char *path)
{
    if (!finishSoundFile(output.sound)) {
        soundFailureOrExit(output.sound);
        if (errno == EEXIST) failf("Output file %s already exists.  Abort job.\n", path);
        failf("file write error!\n");
    }
    printf("Synthesis of file %s complete.\n", path);
    printf("Max amplitude is = %0.0f\n", synthesis.state.maxAbs);
    if (synthesis.state.clipped != 0) printf("There were %d clipped samples.\n", synthesis.state.clipped);
    fflush(stdout);
}

}  // namespace

constexpr ProgramHelp kProgramHelp = {
    "trackosc2",
    "Resynthesis of a partial-track file with cubic phase interpolation and a time factor that\n"
    "changes geometrically from timefac1 to timefac2 over the file; the pitch stays as it is. The\n"
    "output ends in .snd or .wav and must not exist yet. -r adds the noise of a residual file that\n"
    "trackex -r wrote, stretched with the partials and seeded by VESKA_SEED.",
    "trackosc2 note.mq stretched.wav 1 2"};

int main(int argc, char **argv)
{
    startProgram(argc, argv, kProgramHelp, printUsage);
    printBanner();
    const Options options = parseArguments(argc, argv);

    const int input = openInputFile(options.inputPath);
    if (input < 0) failf("can't open file %s\n\n", options.inputPath);
    refuseUnreadableInput(input, options.inputPath);
    AnalysisHeader header;
    rdat(input, header, options.inputPath, AnalysisKind::PartialTrack);
    checkOptions(options);

    printHeader(header);
    Synthesis synthesis;
    synthesis.sampleRateHz = header.sample_rate != 0 ? double(header.sample_rate) : options.sampleRateArgument;
    if (header.sample_rate == 0) header.sample_rate = float(synthesis.sampleRateHz);
    header.channel_count = 1;
    printf("Output sample rate is: %d\n", truncatedRate(synthesis.sampleRateHz));
    printf("No. of channels is %d\n", 1);
    printf("Original time between frames is %.6f\n", header.frame_period);

    const int32_t hop = hopSamples(header.frame_period, synthesis.sampleRateHz);
    if (hop == 0) failf("Error: frame period too short for sample rate\n");
    synthesis.scale = makeTimeScale(hop, options.firstFactor, options.lastFactor, header.frame_count);
    const size_t longest = longestFrameSamples(synthesis.scale);
    if (longest > (size_t(1) << 26)) failf("\nmemory alloc error!\n");
    synthesis.acc.assign(longest + 1, 0.0f);
    printf("Number of frames to process is %d\n", header.frame_count);
    refuseEndlessSynthesis(synthesis, header.frame_count, options.floatOutput);
    if (options.residualPath != nullptr) loadResidual(synthesis, options, header);

    Output output = createOutput(options.outputPath, options.inputPath, options.residualPath, synthesis.sampleRateHz,
                                 options.floatOutput);
    printf("Begin synthesis of file %s \n", options.outputPath);
    printf("Time scale change from %.3f to %.3f\n", options.firstFactor, options.lastFactor);
    fflush(stdout);

    BufferedReader reader = makeReader(input);
    const int64_t startOffset = startOffsetSamples(firstFrameTime(header), hop, options.firstFactor);
    SampleWriter writer;
    startSampleWriter(writer, synthesis, output, options);
    synthesize(reader, synthesis, output, options, header.frame_count, startOffset);
    stopSampleWriter(writer, synthesis);
    finishOutput(output, synthesis, options.outputPath);
    close(input);
    return 0;
}
