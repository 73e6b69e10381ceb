// SPDX-License-Identifier: GPL-3.0-or-later
// Loading harmonic analysis files into amplitude and deviation matrices.
#include "analysis/harmonic_loader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

#include "base/errors.h"
#include "fileio/buffered_reader.h"
#include "fileio/descriptor.h"

namespace veska {

HarmonicLoadResult openHarmonicFile(const std::string &path, int *fd, HarmonicData &data)
{
    HarmonicLoadResult result;
    *fd = openInputFile(path.c_str());
    if (*fd < 0) {
        result.status = HarmonicLoadStatus::CannotOpen;
        return result;
    }
    result.headerStatus = readAnalysisHeader(*fd, data.header);
    if (result.headerStatus != HeaderStatus::Ok) {
        ::close(*fd);
        *fd = -1;
        result.status = HarmonicLoadStatus::BadHeader;
        return result;
    }
    if (wrongKindMessage(data.header, AnalysisKind::Harmonic) != nullptr) {
        ::close(*fd);
        *fd = -1;
        result.status = HarmonicLoadStatus::PartialTrack;
        return result;
    }
    data.frameCount = data.header.frame_count;
    return result;
}

float frameRmsAmplitude(const float *amplitudeRow, int harmonicCount)
{
    double sum = 0;
    for (int h = 1; h <= harmonicCount; ++h) sum += double(amplitudeRow[h]) * amplitudeRow[h];
    return float(std::sqrt(sum));
}

float frameRelativeDeviation(const float *amplitudeRow, const float *deviationRow, int harmonicCount)
{
    const int last = std::min(5, harmonicCount);
    double weight = 0, sum = 0;
    for (int h = 1; h <= last; ++h) {
        weight += amplitudeRow[h];
        sum += double(amplitudeRow[h]) * deviationRow[h] / h;
    }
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
    int harmonicCount;        // nh
    float amplitudeScale;     // float layouts
    float peak;               // "compact" amplitude step
    float deviationStep;      // "compact" deviation step
};

static void decodeFloatRecord(const FrameDecoder &d, const HarmonicPair *pairs, float *amplitudeRow, float *deviationRow)
{
    if (d.harmonicCount == 0) {
        amplitudeRow[0] = pairs[0].amplitude;
        deviationRow[0] = pairs[0].deviation;
        return;
    }
    for (int h = 1; h <= d.harmonicCount; ++h) {
        const HarmonicPair &p = pairs[d.format == FormatCode::Full ? fullPairOfHarmonic(h) : size_t(h - 1)];
        amplitudeRow[h] = p.amplitude * d.amplitudeScale;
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
        deviationRow[h] = decodeCompactDeviation(pairs[h - 1].deviationCode, h, d.deviationStep);
    }
}

static float amplitudeScaleOf(FormatCode format, int32_t fftLength)
{
    if (format == FormatCode::Full || format == FormatCode::Compressed)
        return 1.0f / (kFftMagnitudeFactor * float(fftLength));
    return 1.0f;
}

// The body of readHarmonicData, with the descriptor still open.
static HarmonicLoadResult readOpenHarmonicData(int fd, const HarmonicLoadRequest &request, HarmonicData &data)
{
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
    if (request.requireHarmonics && header.harmonic_count <= 0) return failed(HarmonicLoadStatus::NoHarmonics);
    if (header.frame_count < 0 || header.harmonic_count < 0) return failed(HarmonicLoadStatus::CountsInvalid);
    FormatCode format;
    if (!formatFromName(header.analysis_format, &format)) return failed(HarmonicLoadStatus::UnknownFormat);
    data.format = format;

    const int nh = request.harmonicCount < 0 ? header.harmonic_count
                                             : std::min(request.harmonicCount, header.harmonic_count);
    // The record size follows the file's count; in "full" frames the loaded harmonics must have bins.
    HarmonicLayout layout;
    const int32_t layoutCount = format == FormatCode::Full ? nh : header.harmonic_count;
    if (!harmonicLayout(format, header.fft_length, layoutCount, &layout)) return failed(HarmonicLoadStatus::CountsInvalid);

    // Check before allocating: a damaged header can claim far more than the file holds.
    const off_t length = fileLength(fd);
    const off_t here = currentOffset(fd);
    if (length < 0 || here < 0) return failed(HarmonicLoadStatus::ShortPhases);
    size_t remaining = length > here ? size_t(length - here) : 0;
    if (layout.phaseBytes > remaining) return failed(HarmonicLoadStatus::ShortPhases);

    BufferedReader reader = makeReader(fd);
    std::vector<unsigned char> record(std::max(layout.phaseBytes, layout.frameBytes));
    if (readerRead(reader, record.data(), layout.phaseBytes) != ssize_t(layout.phaseBytes))
        return failed(HarmonicLoadStatus::ShortPhases);
    remaining -= layout.phaseBytes;

    data.harmonicCount = nh;
    data.rowWidth = nh + 1;
    const size_t width = size_t(data.rowWidth);
    if (format == FormatCode::Full) {
        data.initialPhases.assign(layout.phaseCount, 0.0f);
        decodeInitialPhaseBlock(record.data(), layout.phaseCount, data.initialPhases.data());
    } else {
        data.initialPhases.assign(width, 0.0f);
        decodeInitialPhaseBlock(record.data(), std::min(layout.phaseCount, size_t(nh)), data.initialPhases.data() + 1);
    }

    // Rows for the frames the file can hold whole; a shorter file ends in the short-frame path.
    const size_t wholeFrames = remaining / layout.frameBytes;
    const size_t rows = std::min(size_t(header.frame_count), wholeFrames);
    // rows × width is bounded by the file's length (every row has a record of at least 4 bytes per
    // harmonic), so these sizes cannot overflow.
    data.amplitude.assign(rows * width, 0.0f);
    data.deviation.assign(rows * width, 0.0f);
    if (request.withSummary) {
        data.centroid.assign(rows + 1, 0.0f);
        data.frameTime.assign(rows + 1, 0.0f);
    }

    FrameDecoder decoder{format, nh, amplitudeScaleOf(format, header.fft_length), header.peak,
                         compactDeviationStep(header.fundamental)};
    std::vector<HarmonicPair> pairs(format == FormatCode::Compact ? 0 : layout.pairCount);
    std::vector<CompactPair> codes(format == FormatCode::Compact ? layout.pairCount : 0);
    HarmonicLoadResult result;
    data.frameCount = header.frame_count;
    for (int j = 0; j < header.frame_count; ++j) {
        if (size_t(j) >= rows || readerRead(reader, record.data(), layout.frameBytes) != ssize_t(layout.frameBytes)) {
            result.shortFrame = j;
            // The last two whole frames are dropped too: a cut file often ends in damaged data.
            data.frameCount = std::max(j - 2, 0);
            break;
        }
        float *amplitudeRow = data.amplitude.data() + size_t(j) * width;
        float *deviationRow = data.deviation.data() + size_t(j) * width;
        if (format == FormatCode::Compact) {
            decodeCompactFrame(record.data(), layout.pairCount, codes.data());
            decodeCompactRecord(decoder, codes.data(), amplitudeRow, deviationRow);
        } else {
            decodeHarmonicFrame(record.data(), layout.pairCount, pairs.data());
            decodeFloatRecord(decoder, pairs.data(), amplitudeRow, deviationRow);
        }
        if (request.withSummary) {
            if (nh >= 1) {
                amplitudeRow[0] = frameRmsAmplitude(amplitudeRow, nh);
                deviationRow[0] = frameRelativeDeviation(amplitudeRow, deviationRow, nh);
                data.centroid[size_t(j)] = frameCentroid(amplitudeRow, nh, 100.0);
            }
            data.frameTime[size_t(j)] = float(j) * header.frame_period;
        }
    }
    const size_t kept = size_t(data.frameCount);
    data.amplitude.resize(kept * width);
    data.deviation.resize(kept * width);
    if (request.withSummary) {
        data.centroid.resize(kept + 1);
        data.frameTime.resize(kept + 1);
    }
    return result;
}

HarmonicLoadResult readHarmonicData(int fd, const HarmonicLoadRequest &request, HarmonicData &data)
{
    const HarmonicLoadResult result = readOpenHarmonicData(fd, request, data);
    ::close(fd);
    return result;
}

HarmonicLoadResult readHarmonicFile(const std::string &path, const HarmonicLoadRequest &request, HarmonicData &data)
{
    int fd = -1;
    const HarmonicLoadResult opened = openHarmonicFile(path, &fd, data);
    if (opened.status != HarmonicLoadStatus::Ok) return opened;
    return readHarmonicData(fd, request, data);
}

[[noreturn]] static void exitWithText(FILE *stream, const char *text)
{
    if (stream == stdout) failf("%s", text);
    errorExitAsIs(text);
}

// The endings every loader shares: rdat's on standard output, the wrong kind on the loader's stream.
static void exitOnOpenFailure(const HarmonicLoadResult &opened, const char *path, FILE *stream)
{
    if (opened.status == HarmonicLoadStatus::BadHeader)
        exitWithText(stdout, headerStatusMessage(opened.headerStatus, path).c_str());
    if (opened.status == HarmonicLoadStatus::PartialTrack)
        exitWithText(stream, namedMessage(kTracksNotHarmonic, path).c_str());
}

int loadHarmonics(const char *path, HarmonicData &data)
{
    int fd = -1;
    const HarmonicLoadResult opened = openHarmonicFile(path, &fd, data);
    if (opened.status == HarmonicLoadStatus::CannotOpen) return 1;
    exitOnOpenFailure(opened, path, stdout);

    const AnalysisHeader &h = data.header;
    std::printf(kHarmonicReadFile, path);
    std::printf("Instrument is %s\n", h.instrument.c_str());
    std::printf("Analysis frequency = %.1f Hz\n", double(h.fundamental));
    std::printf("Sample rate = %.1f Hz\n", double(h.sample_rate));
    std::printf("Time between frames = %.5f sec\n", double(h.frame_period));
    std::printf("Analysis format is type %s\n", h.analysis_format.c_str());
    std::printf("Number of analysis frames is %d\n", h.frame_count);
    std::printf("Number of harmonics per frame = %d\n", h.harmonic_count);
    std::printf("Duration of sound is %.3f\n", double(h.duration));

    HarmonicLoadRequest request;
    request.requireHarmonics = true;
    const HarmonicLoadResult result = readHarmonicData(fd, request, data);
    switch (result.status) {
    case HarmonicLoadStatus::NoHarmonics:
        failf(kNoHarmonicsToSynthesize, h.harmonic_count);
    case HarmonicLoadStatus::CountsInvalid: exitWithText(stdout, kHarmonicCountsInvalid);
    case HarmonicLoadStatus::UnknownFormat: std::fputs(kFormatNotRecognized, stdout); return 1;
    case HarmonicLoadStatus::ShortPhases: std::fputs(kCannotReadPhases, stdout); return 1;
    default: break;
    }
    if (result.shortFrame >= 0) std::printf(kCannotReadFrame, result.shortFrame);
    std::fflush(stdout);
    return 0;
}

// The summary loaders after the harmonic count is settled.
static int finishSummaryLoad(int fd, int harmonicCount, HarmonicData &data)
{
    HarmonicLoadRequest request;
    request.harmonicCount = harmonicCount;
    request.withSummary = true;
    const HarmonicLoadResult result = readHarmonicData(fd, request, data);
    switch (result.status) {
    case HarmonicLoadStatus::CountsInvalid: exitWithText(stderr, kHarmonicCountsInvalid);
    case HarmonicLoadStatus::UnknownFormat: std::fputs(kFormatNotRecognized, stderr); return 1;
    case HarmonicLoadStatus::ShortPhases: std::fputs(kCannotReadPhases, stderr); return 1;
    default: break;
    }
    if (result.shortFrame >= 0) std::fprintf(stderr, kCannotReadFrame, result.shortFrame);
    return 0;
}

// Negative counts would size nothing sensible; they end the load before any question or message.
static void exitOnNegativeCounts(int fd, const AnalysisHeader &h)
{
    if (h.frame_count >= 0 && h.harmonic_count >= 0) return;
    ::close(fd);
    exitWithText(stderr, kHarmonicCountsInvalid);
}

int loadHarmonicsWithSummary(const char *path, int requestedCount, HarmonicData &data)
{
    int fd = -1;
    const HarmonicLoadResult opened = openHarmonicFile(path, &fd, data);
    if (opened.status == HarmonicLoadStatus::CannotOpen) {
        std::fprintf(stderr, kFileNotAvailable, path);
        return 1;
    }
    exitOnOpenFailure(opened, path, stderr);
    exitOnNegativeCounts(fd, data.header);

    const int available = data.header.harmonic_count;
    int nh = requestedCount < 0 ? available : requestedCount;
    if (nh > available) {
        std::fprintf(stderr, kOnlyHarmonicsAvailable, available);
        nh = available;
        std::fprintf(stderr, kHarmonicsReducedTo, nh);
    }
    return finishSummaryLoad(fd, nh, data);
}

int loadHarmonicsChoosingCount(const char *path, HarmonicData &data, int (*chooseCount)(int available))
{
    int fd = -1;
    const HarmonicLoadResult opened = openHarmonicFile(path, &fd, data);
    if (opened.status == HarmonicLoadStatus::CannotOpen) return 1;
    exitOnOpenFailure(opened, path, stderr);
    exitOnNegativeCounts(fd, data.header);
    return finishSummaryLoad(fd, chooseCount(data.header.harmonic_count), data);
}

}  // namespace veska
