// SPDX-License-Identifier: GPL-3.0-or-later
// Loading harmonic analysis files into amplitude and deviation matrices.
#include "analysis/harmonic_loader.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "base/errors.h"
#include "fileio/buffered_reader.h"
#include "fileio/descriptor.h"

namespace veska {

// Opens the file and reads its header into data.header (the file stays open in *fd on Ok). A file
// of another kind is closed at once and answered WrongKind.
static HarmonicLoadResult openHarmonicFile(const std::string &path, int *fd, HarmonicData &data)
{
    HarmonicLoadResult result;
    *fd = openInputFile(path.c_str());
    if (*fd < 0) {
        result.status = HarmonicLoadStatus::CannotOpen;
        return result;
    }
    result.shape = inputShapeOf(*fd);
    if (result.shape != InputShape::RegularFile) {
        ::close(*fd);
        *fd = -1;
        result.status = HarmonicLoadStatus::NotAFile;
        return result;
    }
    result.headerStatus = readAnalysisHeader(*fd, data.header);
    if (result.headerStatus != HeaderStatus::Ok) {
        ::close(*fd);
        *fd = -1;
        result.status = HarmonicLoadStatus::BadHeader;
        return result;
    }
    if (!wrongKindMessage(data.header, AnalysisKind::Harmonic, path.c_str()).empty()) {
        ::close(*fd);
        *fd = -1;
        result.status = HarmonicLoadStatus::WrongKind;
        result.kind = analysisKindOf(data.header.analysis_format);
        return result;
    }
    data.frameCount = data.header.frame_count;
    return result;
}

float frameRmsAmplitude(const float *amplitudeRow, int harmonicCount)
{
    double sum = 0;
    // The squares are summed without dividing by the count, so amplitudes 3 and 4 give 5. Column 0
    // is not read, which lets the caller store the result there.
    for (int h = 1; h <= harmonicCount; ++h) sum += double(amplitudeRow[h]) * amplitudeRow[h];
    return float(std::sqrt(sum));
}

float frameRelativeDeviation(const float *amplitudeRow, const float *deviationRow, int harmonicCount)
{
    // At most the first five harmonics count. Dividing each deviation by h refers it to the
    // fundamental: amplitudes 2 and 1 with deviations 3 and 6 give (2 × 3 + 1 × 6 / 2) / 3 = 3.
    const int last = std::min(5, harmonicCount);
    double weight = 0, sum = 0;
    for (int h = 1; h <= last; ++h) {
        weight += amplitudeRow[h];
        sum += double(amplitudeRow[h]) * deviationRow[h] / h;
    }
    // Nearly silent frames report 0, because dividing by a tiny weight would give a meaningless
    // large value.
    return weight > 0.0001 ? float(sum / weight) : 0.0f;
}

float frameCentroid(const float *amplitudeRow, int harmonicCount, double br)
{
    double weighted = 0, total = 0;
    for (int h = 1; h <= harmonicCount; ++h) {
        const double a = std::fabs(double(amplitudeRow[h]));
        weighted += h * a;
        total += a;
    }
    // br is added above and below, which pulls quiet frames towards 1. Two harmonics of amplitude
    // 100 with br = 100 give 400 / 300, about 1.33 instead of 1.5, and a silent frame gives
    // exactly 1 instead of 0 / 0.
    return float((weighted + br) / (total + br));
}

static HarmonicLoadResult failed(HarmonicLoadStatus status)
{
    HarmonicLoadResult result;
    result.status = status;
    return result;
}

// How to turn one decoded record into row j of the matrices.
struct FrameDecoder {
    FormatCode format;
    // Harmonics to load, which can be fewer than the file stores; record sizes must come from
    // HarmonicLayout instead.
    int harmonicCount;        // nh
    float amplitudeScale;     // float layouts
    float peak;               // "compact" amplitude step
    // Hz per code unit for harmonic 1; decoding multiplies it by the harmonic number.
    float deviationStep;      // "compact" deviation step
};

static void decodeFloatRecord(const FrameDecoder &d, const HarmonicPair *pairs, float *amplitudeRow, float *deviationRow)
{
    if (d.harmonicCount == 0) {
        // Without harmonics the record's first pair goes to column 0 as stored, without
        // amplitudeScale.
        amplitudeRow[0] = pairs[0].amplitude;
        deviationRow[0] = pairs[0].deviation;
        return;
    }
    for (int h = 1; h <= d.harmonicCount; ++h) {
        // Harmonic 3 is pairs[6] in a "full" record and pairs[2] in the other float layouts.
        const HarmonicPair &p = pairs[d.format == FormatCode::Full ? fullPairOfHarmonic(h) : size_t(h - 1)];
        amplitudeRow[h] = p.amplitude * d.amplitudeScale;
        // Deviations are already in Hz, so only the amplitude is scaled.
        deviationRow[h] = p.deviation;
    }
}

static void decodeCompactRecord(const FrameDecoder &d, const CompactPair *pairs, float *amplitudeRow, float *deviationRow)
{
    if (d.harmonicCount == 0) {
        amplitudeRow[0] = decodeCompactAmplitude(pairs[0].amplitudeCode, d.peak);
        deviationRow[0] = decodeCompactDeviation(pairs[0].deviationCode, 1, d.deviationStep);
        return;
    }
    for (int h = 1; h <= d.harmonicCount; ++h) {
        amplitudeRow[h] = decodeCompactAmplitude(pairs[h - 1].amplitudeCode, d.peak);
        // The encoder divided by h, so h is multiplied back in. Code 32868 on harmonic 3 with step
        // 0.125 gives 100 × 3 × 0.125 = 37.5 Hz.
        deviationRow[h] = decodeCompactDeviation(pairs[h - 1].deviationCode, h, d.deviationStep);
    }
}

static float amplitudeScaleOf(FormatCode format, int32_t fftLength)
{
    if (format == FormatCode::Full || format == FormatCode::Compressed)
        return 1.0f / (kFftMagnitudeFactor * float(fftLength));
    // "simple" stores the amplitudes themselves, and decodeCompactRecord uses peak instead of this
    // scale.
    return 1.0f;
}

// Where the frames lie and how to decode them, from the header and the file's length: everything
// a load settles before its first frame. Reads the phases, sizes the rows, and works out how many
// frames the file holds whole (frames kept and the short frame, as the frame loop would find them).
struct FramePlan {
    // Describes records as they lie in the file, whereas decoder holds the number of harmonics
    // wanted from them.
    HarmonicLayout layout;
    FrameDecoder decoder;
    size_t rows = 0;  // whole records present, at most frame_count
};

static HarmonicLoadResult planFrames(BufferedReader &reader, int fd, const HarmonicLoadRequest &request,
                                     HarmonicData &data, FramePlan &plan)
{
    // A reference into data, so the resetting below must leave data.header alone.
    const AnalysisHeader &header = data.header;
    // Nothing stays from an earlier load, and a failed load leaves no frames to walk.
    data.frameCount = 0;
    data.harmonicCount = 0;
    data.rowWidth = 1;
    data.amplitude.clear();
    data.deviation.clear();
    data.initialPhases.clear();
    data.centroid.clear();
    data.frameTime.clear();
    // Tested before the negative counts, so a caller that requires harmonics gets NoHarmonics for
    // a count of -1 as well.
    if (request.requireHarmonics && header.harmonic_count <= 0) return failed(HarmonicLoadStatus::NoHarmonics);
    // Both counts are converted to size_t further on, where a negative number would become
    // enormous.
    if (header.frame_count < 0 || header.harmonic_count < 0) return failed(HarmonicLoadStatus::CountsInvalid);
    FormatCode format;
    if (!formatFromName(header.analysis_format, &format)) return failed(HarmonicLoadStatus::UnknownFormat);
    data.format = format;

    // A negative request means all harmonics, and a request above the file's count is cut to it
    // without a message.
    const int nh = request.harmonicCount < 0 ? header.harmonic_count
                                             : std::min(request.harmonicCount, header.harmonic_count);
    // The record size follows the file's count; in "full" frames the loaded harmonics must have bins.
    HarmonicLayout &layout = plan.layout;
    // For 20 stored harmonics and a request of 5, a "simple" record is still 160 bytes, and a
    // smaller size would misplace every later frame. In "full" the size depends on fft_length
    // alone, and only pair 10 has to exist.
    const int32_t layoutCount = format == FormatCode::Full ? nh : header.harmonic_count;
    if (!harmonicLayout(format, header.fft_length, layoutCount, &layout)) return failed(HarmonicLoadStatus::CountsInvalid);

    // Check before allocating: a damaged header can claim far more than the file holds.
    const off_t length = fileLength(fd);
    // Taken before the first readerRead, because a buffered reader may move the descriptor beyond
    // the bytes it hands out.
    const off_t here = currentOffset(fd);
    if (length < 0 || here < 0) return failed(HarmonicLoadStatus::ShortPhases);
    // An offset past the end counts as nothing left; the unsigned subtraction would otherwise
    // wrap.
    size_t remaining = length > here ? size_t(length - here) : 0;
    if (layout.phaseBytes > remaining) return failed(HarmonicLoadStatus::ShortPhases);

    std::vector<unsigned char> record(layout.phaseBytes);
    if (readerRead(reader, record.data(), layout.phaseBytes) != ssize_t(layout.phaseBytes))
        return failed(HarmonicLoadStatus::ShortPhases);
    remaining -= layout.phaseBytes;

    data.harmonicCount = nh;
    data.rowWidth = nh + 1;
    const size_t width = size_t(data.rowWidth);
    if (format == FormatCode::Full) {
        // In "full" the phases are indexed by bin, N/2 of them, so this vector's length is not
        // rowWidth.
        data.initialPhases.assign(layout.phaseCount, 0.0f);
        decodeInitialPhaseBlock(record.data(), layout.phaseCount, data.initialPhases.data());
    } else {
        data.initialPhases.assign(width, 0.0f);
        // Here phases are indexed by harmonic and element 0 stays 0. A request for 5 of 20
        // harmonics reads the whole 80-byte block but decodes only its first 5 floats, into
        // elements 1 to 5.
        decodeInitialPhaseBlock(record.data(), std::min(layout.phaseCount, size_t(nh)), data.initialPhases.data() + 1);
    }

    // Rows for the frames the file can hold whole; a shorter file ends in the short-frame path.
    const size_t wholeFrames = remaining / layout.frameBytes;
    // With 1000 bytes left and 160-byte frames, 6 are whole; if the header claims 10, rows is 6.
    plan.rows = std::min(size_t(header.frame_count), wholeFrames);
    plan.decoder = FrameDecoder{format, nh, amplitudeScaleOf(format, header.fft_length), header.peak,
                                compactDeviationStep(header.fundamental)};
    // This is still the header's claim. Both callers lower it when the file turns out to hold
    // fewer frames.
    data.frameCount = header.frame_count;
    return HarmonicLoadResult{};
}

// One record into rows of harmonics 1..decoder.harmonicCount.
struct RecordScratch {
    // The vectors live across records, so after the first one resize finds the size already right
    // and allocates nothing. Only the one matching the format is filled.
    std::vector<HarmonicPair> pairs;
    std::vector<CompactPair> codes;
};

static void decodeRecord(const FrameDecoder &decoder, const HarmonicLayout &layout, const unsigned char *record,
                         RecordScratch &scratch, float *amplitudeRow, float *deviationRow)
{
    // The whole record is decoded even for a partial load; the second step then picks out the
    // harmonics wanted.
    if (decoder.format == FormatCode::Compact) {
        scratch.codes.resize(layout.pairCount);
        decodeCompactFrame(record, layout.pairCount, scratch.codes.data());
        decodeCompactRecord(decoder, scratch.codes.data(), amplitudeRow, deviationRow);
    } else {
        scratch.pairs.resize(layout.pairCount);
        decodeHarmonicFrame(record, layout.pairCount, scratch.pairs.data());
        decodeFloatRecord(decoder, scratch.pairs.data(), amplitudeRow, deviationRow);
    }
}

// A whole load of the data after the header, with the descriptor still open.
static HarmonicLoadResult readOpenHarmonicData(int fd, const HarmonicLoadRequest &request, HarmonicData &data)
{
    const AnalysisHeader &header = data.header;
    BufferedReader reader = makeReader(fd);
    FramePlan plan;
    const HarmonicLoadResult planned = planFrames(reader, fd, request, data, plan);
    if (planned.status != HarmonicLoadStatus::Ok) return planned;
    const HarmonicLayout &layout = plan.layout;
    const size_t rows = plan.rows;
    const int nh = data.harmonicCount;
    const size_t width = size_t(data.rowWidth);
    // rows × width is bounded by the file's length (every row has a record of at least 4 bytes per
    // harmonic), so these sizes cannot overflow.
    data.amplitude.assign(rows * width, 0.0f);
    data.deviation.assign(rows * width, 0.0f);
    if (request.withSummary) {
        data.centroid.assign(rows + 1, 0.0f);
        data.frameTime.assign(rows + 1, 0.0f);
    }

    std::vector<unsigned char> record(layout.frameBytes);
    RecordScratch scratch;
    HarmonicLoadResult result;
    for (int j = 0; j < header.frame_count; ++j) {
        // The row test comes first because the matrices have only rows rows while the loop runs to
        // the header's count; going on would write past their end. The read test catches a failure
        // within the expected frames.
        if (size_t(j) >= rows || readerRead(reader, record.data(), layout.frameBytes) != ssize_t(layout.frameBytes)) {
            // Counted from 0: if 6 of 10 claimed frames are whole, shortFrame is 6 and frameCount
            // becomes 4.
            result.shortFrame = j;
            // The last two whole frames are dropped too: a cut file often ends in damaged data.
            data.frameCount = std::max(j - 2, 0);
            break;
        }
        float *amplitudeRow = data.amplitude.data() + size_t(j) * width;
        float *deviationRow = data.deviation.data() + size_t(j) * width;
        decodeRecord(plan.decoder, layout, record.data(), scratch, amplitudeRow, deviationRow);
        if (request.withSummary) {
            // With no harmonics, column 0 already holds the pair stored in the file and must not
            // be overwritten; the centroid stays 0.
            if (nh >= 1) {
                // Filling column 0 here does not disturb the next two calls, which read columns 1
                // to nh only.
                amplitudeRow[0] = frameRmsAmplitude(amplitudeRow, nh);
                deviationRow[0] = frameRelativeDeviation(amplitudeRow, deviationRow, nh);
                data.centroid[size_t(j)] = frameCentroid(amplitudeRow, nh, 100.0);
            }
            data.frameTime[size_t(j)] = float(j) * header.frame_period;
        }
    }
    const size_t kept = size_t(data.frameCount);
    // Rows lie one after another, so cutting the tail removes exactly the dropped frames.
    data.amplitude.resize(kept * width);
    data.deviation.resize(kept * width);
    if (request.withSummary) {
        // One element beyond the last frame is kept, so index frameCount stays valid in both
        // vectors.
        data.centroid.resize(kept + 1);
        data.frameTime.resize(kept + 1);
    }
    return result;
}

// readOpenHarmonicData up to the frames, which stay in the file for source; closes the file unless
// the plan is Ok.
static HarmonicLoadResult planHarmonicFrames(int fd, const HarmonicLoadRequest &request, HarmonicData &data,
                                             HarmonicFrameSource &source)
{
    BufferedReader reader = makeReader(fd);
    FramePlan plan;
    const off_t start = currentOffset(fd);
    HarmonicLoadResult result = planFrames(reader, fd, request, data, plan);
    if (result.status != HarmonicLoadStatus::Ok) {
        ::close(fd);
        return result;
    }
    if (plan.rows < size_t(data.header.frame_count)) {
        result.shortFrame = int(plan.rows);
        data.frameCount = std::max(int(plan.rows) - 2, 0);
    }
    source.fd = fd;
    source.firstFrame = start + off_t(plan.layout.phaseBytes);
    source.frameBytes = plan.layout.frameBytes;
    source.pairCount = plan.layout.pairCount;
    source.format = plan.decoder.format;
    source.amplitudeScale = plan.decoder.amplitudeScale;
    source.peak = plan.decoder.peak;
    source.deviationStep = plan.decoder.deviationStep;
    source.frameCount = data.frameCount;
    source.harmonicCount = data.harmonicCount;
    return result;
}

bool readHarmonicFrames(const HarmonicFrameSource &source, int harmonicCount, int first, int count,
                        float *amplitude, float *deviation)
{
    // Written as a subtraction so that first + count cannot overflow. With 10 frames and a count
    // of 4, first may be at most 6.
    if (first < 0 || count < 0 || first > source.frameCount - count || harmonicCount < 0 ||
        harmonicCount > source.harmonicCount)
        return false;
    // Rows are as wide as this request, not as the source, and both buffers must have room for
    // count × width floats.
    const size_t width = size_t(harmonicCount) + 1;
    std::fill(amplitude, amplitude + size_t(count) * width, 0.0f);
    std::fill(deviation, deviation + size_t(count) * width, 0.0f);
    // Column 0 is 0 in every row returned: this exit comes before decoding when no harmonics are
    // wanted, and otherwise the decoders fill columns from 1 on.
    if (count == 0 || harmonicCount == 0) return true;
    // Only the fields decodeRecord uses are set; the phase sizes stay 0.
    HarmonicLayout layout;
    layout.format = source.format;
    layout.pairCount = source.pairCount;
    layout.frameBytes = source.frameBytes;
    const FrameDecoder decoder{source.format, harmonicCount, source.amplitudeScale, source.peak, source.deviationStep};
    // A few hundred records at a time: a whole analysis read at once would hold its raw bytes
    // beside the rows made from them.
    constexpr int kChunkFrames = 256;
    std::vector<unsigned char> records(size_t(std::min(count, kChunkFrames)) * source.frameBytes);
    RecordScratch scratch;
    for (int done = 0; done < count;) {
        const int frames = std::min(count - done, kChunkFrames);
        const size_t bytes = size_t(frames) * source.frameBytes;
        // Multiplied as off_t because the byte position can exceed an int. With firstFrame 500 and
        // 160-byte frames, frame 300 starts at 48500.
        const off_t at = source.firstFrame + off_t(first + done) * off_t(source.frameBytes);
        size_t got = 0;
        while (got < bytes) {
            // pread neither uses nor moves the descriptor's offset, so calls may ask for frames in
            // any order. It can return fewer bytes than asked, hence the loop.
            const ssize_t n = ::pread(source.fd, records.data() + got, bytes - got, at + off_t(got));
            if (n < 0 && errno == EINTR) continue;
            // Reaching the end of the file counts as failure too. Chunks decoded earlier stay in
            // the output and the remaining rows stay 0.
            if (n <= 0) return false;
            got += size_t(n);
        }
        for (int j = 0; j < frames; ++j) {
            const size_t row = size_t(done + j) * width;
            decodeRecord(decoder, layout, records.data() + size_t(j) * source.frameBytes, scratch, amplitude + row,
                         deviation + row);
        }
        done += frames;
    }
    return true;
}

void closeHarmonicFrames(HarmonicFrameSource &source)
{
    if (source.fd >= 0) ::close(source.fd);
    // Makes a second call harmless: it would otherwise close a number the system may have given to
    // another file.
    source.fd = -1;
}

HarmonicLoadResult loadHarmonicFile(const std::string &path, const HarmonicLoadRequest &request, HarmonicData &data)
{
    int fd = -1;
    const HarmonicLoadResult opened = openHarmonicFile(path, &fd, data);
    if (opened.status != HarmonicLoadStatus::Ok) return opened;
    HarmonicLoadRequest settled = request;
    // Negative counts are left for the plan to refuse: there is nothing to choose from.
    const AnalysisHeader &header = data.header;
    if (request.chooseCount && header.frame_count >= 0 && header.harmonic_count >= 0)
        settled.harmonicCount = request.chooseCount(header.harmonic_count);
    if (request.frameSource) return planHarmonicFrames(fd, settled, data, *request.frameSource);
    const HarmonicLoadResult result = readOpenHarmonicData(fd, settled, data);
    ::close(fd);
    return result;
}

[[noreturn]] static void exitWithText(FILE *stream, const char *text)
{
    // The text can be built from a path, so it goes through "%s"; a percent sign in it would
    // otherwise be taken as a conversion.
    if (stream == stdout) failf("%s", text);
    errorExitAsIs(text);
}

// The endings every loader shares: rdat's on standard output, the wrong kind on the loader's stream.
static void exitOnOpenFailure(const HarmonicLoadResult &loaded, const char *path, FILE *stream)
{
    if (loaded.status == HarmonicLoadStatus::NotAFile) errorExitAsIs(inputShapeMessage(loaded.shape, path).c_str());
    if (loaded.status == HarmonicLoadStatus::BadHeader)
        exitWithText(stdout, headerStatusMessage(loaded.headerStatus, path).c_str());
    if (loaded.status == HarmonicLoadStatus::WrongKind)
        exitWithText(stream, kindRefusal(loaded.kind, AnalysisKind::Harmonic, path).c_str());
}

static void printHeaderSummary(const char *path, const AnalysisHeader &h)
{
    std::printf(kHarmonicReadFile, path);
    std::printf("Instrument is %s\n", h.instrument.c_str());
    std::printf("Analysis frequency = %.1f Hz\n", double(h.fundamental));
    std::printf("Sample rate = %.1f Hz\n", double(h.sample_rate));
    std::printf("Time between frames = %.5f sec\n", double(h.frame_period));
    std::printf("Analysis format is type %s\n", h.analysis_format.c_str());
    std::printf("Number of analysis frames is %d\n", h.frame_count);
    std::printf("Number of harmonics per frame = %d\n", h.harmonic_count);
    std::printf("Duration of sound is %.3f\n", double(h.duration));
}

void loadHarmonicsToSynthesizeOrExit(const char *path, HarmonicData &data, HarmonicFrameSource &source)
{
    HarmonicLoadRequest request;
    request.requireHarmonics = true;
    request.frameSource = &source;
    const HarmonicLoadResult result = loadHarmonicFile(path, request, data);
    if (result.status != HarmonicLoadStatus::CannotOpen) {
        exitOnOpenFailure(result, path, stdout);
        printHeaderSummary(path, data.header);
    }
    switch (result.status) {
    case HarmonicLoadStatus::NoHarmonics: failf(kNoHarmonicsToSynthesize, data.header.harmonic_count);
    case HarmonicLoadStatus::CountsInvalid: exitWithText(stdout, kHarmonicCountsInvalid);
    case HarmonicLoadStatus::UnknownFormat: std::fputs(kFormatNotRecognized, stdout); break;
    case HarmonicLoadStatus::ShortPhases: std::fputs(kCannotReadPhases, stdout); break;
    default: break;
    }
    if (result.status != HarmonicLoadStatus::Ok) failf(kSynthesisFileUnavailable, path);
    // A file shorter than its header says is damaged: a synthesis of what is left would pass for
    // the whole tone.
    if (result.shortFrame >= 0) failf(kCannotReadFrame, result.shortFrame);
    std::fflush(stdout);
}

void loadHarmonicSummariesOrExit(const char *path, HarmonicLoadRequest request, HarmonicData &data,
                                 const UnavailableWords &words)
{
    request.withSummary = true;
    const HarmonicLoadResult result = loadHarmonicFile(path, request, data);
    exitOnOpenFailure(result, path, stderr);
    const AnalysisHeader &h = data.header;
    if (result.status == HarmonicLoadStatus::CannotOpen) {
        if (words.cannotOpen) std::fprintf(stderr, words.cannotOpen, path);
    } else if (h.frame_count < 0 || h.harmonic_count < 0) {
        // Negative counts would size nothing sensible; they end the load before any other word.
        exitWithText(stderr, kHarmonicCountsInvalid);
    } else if (!request.chooseCount && request.harmonicCount > h.harmonic_count) {
        std::fprintf(stderr, kOnlyHarmonicsAvailable, h.harmonic_count);
        std::fprintf(stderr, kHarmonicsReducedTo, h.harmonic_count);
    }
    switch (result.status) {
    case HarmonicLoadStatus::CountsInvalid: exitWithText(stderr, kHarmonicCountsInvalid);
    case HarmonicLoadStatus::UnknownFormat: std::fputs(kFormatNotRecognized, stderr); break;
    case HarmonicLoadStatus::ShortPhases: std::fputs(kCannotReadPhases, stderr); break;
    default: break;
    }
    if (result.status != HarmonicLoadStatus::Ok) {
        if (!words.last) std::exit(1);
        if (words.lastStream == stdout) failf(words.last, path);
        errorExitAsIsf(words.last, path);
    }
    // A file shorter than its header says is damaged: a listing of what is left would pass for the
    // whole analysis.
    if (result.shortFrame >= 0) errorExitAsIsf(kCannotReadFrame, result.shortFrame);
}

}  // namespace veska
