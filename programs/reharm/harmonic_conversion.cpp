// SPDX-License-Identifier: GPL-3.0-or-later
// Track-to-harmonic conversion into the "simple" layout.
#include "programs/reharm/harmonic_conversion.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/byte_order.h"
#include "base/math_constants.h"
#include "analysis/header.h"
#include "analysis/track_emphasis.h"
#include "analysis/track_time.h"
#include "fileio/buffered_reader.h"
#include "fileio/buffered_writer.h"
#include "fileio/descriptor.h"

using namespace veska;


// Pairs each frame of tracked peaks with its fundamental and writes a fixed number of harmonics
// per frame as amplitude and frequency deviation. convertToHarmonics sizes the output with
// harmonicsToWrite and referenceFftLength, then reads one track frame and one fundamental per
// step, so the two streams must stay aligned. convertFrame fills a pair buffer that outlives the
// step, which lets a frame without a fundamental repeat the last result. The file is written as
// header, initial phases, silent padding and frames; the header is then rewritten once the frame
// count is known.
int32_t harmonicsToWrite(double sampleRateHz, float fa, int32_t nhar)
{
    // At 44100 Hz with fa 440, 22050 / 440 gives 50, so nhar 60 becomes 50 while nhar 20 stays.
    // The limit is cast only when it is no larger than nhar, so it fits 32 bits.
    const double limit = std::floor((sampleRateHz / 2) / double(fa));
    if (!(limit > 0)) return 0;
    return double(nhar) >= limit ? int32_t(limit) : nhar;
}

int32_t referenceFftLength(int32_t harmonics)
{
    // The count runs in 64 bits because the largest H needs 2^31 here and four times that below. H
    // = 50 gives 64 and a length of 256; H = 64 needs 65 and so gives 128 and 512.
    int64_t power = 1;
    while (power < int64_t(harmonics) + 1) power *= 2;
    const int64_t length = 4 * power;
    return length > INT32_MAX ? 0 : int32_t(length);
}

void convertFrame(const std::vector<PeakRecord> &records, float f0, const ConversionParameters &parameters,
                  double sampleRateHz, size_t harmonics, HarmonicPair *pairs, float *phases)
{
    for (size_t h = 1; h <= harmonics; ++h) {
        const float target = float(h) * f0;
        float best = 0;
        float bestFreq = target;
        float bestPhase = 0;
        for (const PeakRecord &r : records) {
            const float rel = std::fabs(r.freq - target) / target;
            if (!(rel < parameters.hai)) {
                if (r.freq > target) break;
                continue;
            }
            if (r.amp > best) {
                best = r.amp;
                bestFreq = r.freq;
                bestPhase = r.phase;
            }
        }
        if (parameters.correctEmphasis) best = float(deEmphasisedAmplitude(best, bestFreq, sampleRateHz));
        pairs[h - 1].amplitude = best;
        pairs[h - 1].deviation = bestFreq - float(h) * parameters.fa;
        if (phases != nullptr) {
            // Undo the phase the emphasis filter added at this frequency.
            const double phase = double(bestPhase) + deEmphasisPhase(bestFreq, sampleRateHz);
            phases[h - 1] = float(std::fmod(phase + kPi, kTwoPi));
        }
    }
}

static bool failWith(const char *message)
{
    printf("%s", message);
    fflush(stdout);
    return false;
}

// The track file's header turned into the harmonic file's (frame count and duration follow once the
// frames are written), with the lines that describe it. Returns the harmonic count.
static int32_t describeHarmonicFile(AnalysisHeader &header, const ConversionParameters &parameters,
                                    double sampleRateHz)
{
    header.fundamental = parameters.fa;
    const int32_t harmonics = harmonicsToWrite(sampleRateHz, parameters.fa, parameters.nhar);
    header.harmonic_count = harmonics;
    printf("Reference fundamental frequency is %f\n", parameters.fa);
    printf("Number of harmonics is %d\n", harmonics);
    printf("Time between analysis frames is %f\n", header.frame_period);

    const int32_t fftLength = referenceFftLength(harmonics);
    header.fft_length = fftLength;
    header.interp_factor = float(double(fftLength) * parameters.fa / (2 * sampleRateHz));
    header.analysis_date = localTimeText();
    header.analysis_format = kFormatSimple;
    header.channel_count = 1;
    return harmonics;
}

// The next track frame and its fundamental, read side by side.
struct FramePairs {
    BufferedReader tracks;
    BufferedReader fundamentals;
    TrackFrame frame;
    float f0 = 0;
};

// False at the end of either file, or on an error (*ok false then, its message printed).
static bool readFramePair(FramePairs &in, bool *ok)
{
    const TrackFrameStatus status = readTrackFrame(in.tracks, in.frame);
    if (status == TrackFrameStatus::NegativeCount) return *ok = failWith("count < 0 !\n");
    if (status == TrackFrameStatus::ReadError || status == TrackFrameStatus::Truncated)
        return *ok = failWith("file read error\n");
    if (status != TrackFrameStatus::Ok) return false;
    unsigned char bytes[4];
    if (readerRead(in.fundamentals, bytes, sizeof bytes) != ssize_t(sizeof bytes)) return false;
    in.f0 = loadBigFloat(bytes);
    return true;
}

// The frame count and duration of what was written, in the header at the start of the file.
static bool rewriteHeader(int anFd, AnalysisHeader &header, int32_t written)
{
    header.frame_count = written;
    header.duration = float(written) * header.frame_period;
    if (!seekTo(anFd, 0)) return failWith("file write error\n");
    wdat(anFd, header);
    printf("Completed harmonic format output.\n");
    fflush(stdout);
    return true;
}

bool convertToHarmonics(int mqFd, int tempFd, int anFd, const ConversionParameters &parameters)
{
    AnalysisHeader header;
    FramePairs in;
    // Both were read once already; names only matter for messages that cannot come now.
    rdat(tempFd, header, "fundamental file");
    in.fundamentals = makeReader(tempFd);
    rdat(mqFd, header, "track file");
    in.tracks = makeReader(mqFd);

    const double sampleRateHz = header.sample_rate;
    const int32_t inputFrames = header.frame_count;
    // Output frame j stands for time j × frame period of the recording; the track frame whose
    // window centre lies nearest to it is frame j − shift.
    const int32_t shift = int32_t(std::floor(firstFrameTime(header) + 0.5));
    const int32_t harmonics = describeHarmonicFile(header, parameters, sampleRateHz);
    const int32_t fftLength = header.fft_length;
    wdat(anFd, header);

    const size_t h = size_t(harmonics);
    HarmonicPair *pairs = fftLength == 0 ? nullptr : static_cast<HarmonicPair *>(calloc(h + 1, sizeof(HarmonicPair)));
    if (pairs == nullptr) return failWith("Memory allocation error: assemble\n\n");
    float *phases = static_cast<float *>(calloc(h + 1, sizeof(float)));
    if (phases == nullptr) {
        free(pairs);
        return failWith("Memory allocation error: iphase\n\n");
    }

    // Output frames before the first track frame: silent.
    HarmonicPair *silence = static_cast<HarmonicPair *>(calloc(h + 1, sizeof(HarmonicPair)));
    if (silence == nullptr) {
        free(pairs);
        free(phases);
        return failWith("Memory allocation error: assemble\n\n");
    }

    printf("Harmonic format processing underway.\n");
    fflush(stdout);
    BufferedWriter writer = makeWriter(anFd);
    bool ok = true;
    // Track frames centred before the recording's first sample have no output frame.
    bool more = true;
    for (int32_t skipped = 0; skipped < -shift && more; ++skipped) more = readFramePair(in, &ok);
    const int32_t padding = shift > 0 ? shift : 0;
    int32_t j = 0;
    for (; more && j < INT32_MAX - padding && readFramePair(in, &ok); ++j) {
        if (j % 50 == 0) {
            printf("read frame %d out of %lld\n", j, (long long)inputFrames - 1);
            fflush(stdout);
        }
        // A frame without a fundamental repeats the entries of the frame before it.
        if (in.f0 != 0) convertFrame(in.frame.peaks, in.f0, parameters, sampleRateHz, h, pairs, j == 0 ? phases : nullptr);
        if (j == 0 && !writeInitialPhaseBlock(writer, phases, h)) {
            ok = failWith("file write error, starting phase data\n");
            break;
        }
        for (int32_t p = 0; j == 0 && p < padding && ok; ++p) {
            if (!writeHarmonicFrame(writer, silence, h)) ok = failWith("file write error\n");
        }
        if (!ok) break;
        if (!writeHarmonicFrame(writer, pairs, h)) {
            ok = failWith("file write error\n");
            break;
        }
    }
    free(silence);
    free(pairs);
    free(phases);
    if (!ok) return false;
    if (!writerFlush(writer)) return failWith("file write error\n");

    return rewriteHeader(anFd, header, j > 0 ? j + padding : 0);
}
