// SPDX-License-Identifier: GPL-3.0-or-later
// harmpack's conversion of one file to the "compact" layout, replacing it atomically.
#include "programs/harmpack/compact_rewrite.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/errors.h"
#include "analysis/harmonic_layout.h"
#include "fileio/buffered_writer.h"
#include "fileio/descriptor.h"
#include "fileio/output_file.h"

using namespace veska;

// Converts one harmonic analysis file to the compact layout without touching the original until
// the new contents are complete. readForPacking loads the file and sorts the outcome into a
// PackLoad, and loadForPacking adds the printed messages. writeCompactFile then settles how many
// harmonics to keep, derives the amplitude gain from just those, and writes header, phases and
// frames to a scratch file. Publishing the scratch file is the last step; a failed write abandons
// it instead. The loaded data is only read, so the changed header is a copy.
PackLoadResult readForPacking(const std::string &path, HarmonicData &data)
{
    PackLoadResult result;
    HarmonicLoadRequest request;  // every harmonic, no summaries
    result.detail = loadHarmonicFile(path, request, data);
    if (result.detail.status == HarmonicLoadStatus::CannotOpen) {
        result.load = PackLoad::NotAvailable;
        return result;
    }
    if (result.detail.status == HarmonicLoadStatus::BadHeader) {
        result.load = PackLoad::BadHeader;
        return result;
    }
    if (result.detail.status == HarmonicLoadStatus::NotAFile) {
        result.load = PackLoad::CannotProcess;
        return result;
    }
    if (result.detail.status == HarmonicLoadStatus::WrongKind) {
        result.load = PackLoad::WrongKind;
        return result;
    }
    // The layout decides before anything the frames say.
    FormatCode format;
    // The name test must stay on the left: format has no initial value and may be read only once
    // the name has been recognized.
    if (!formatFromName(data.header.analysis_format, &format) || format == FormatCode::Full) {
        result.load = PackLoad::NotConvertible;
        return result;
    }
    if (format == FormatCode::Compact) {
        result.load = PackLoad::AlreadyCompact;
        return result;
    }
    // A file shorter than its header says is left as it is: rewritten, the cut would look deliberate.
    const bool whole = result.detail.status == HarmonicLoadStatus::Ok && result.detail.shortFrame < 0;
    // Failures without a branch above, such as short phases or invalid counts, end up as
    // CannotProcess; detail keeps the exact cause for loadForPacking to print.
    result.load = whole ? PackLoad::Loaded : PackLoad::CannotProcess;
    return result;
}

PackLoad loadForPacking(const std::string &path, HarmonicData &data)
{
    const PackLoadResult result = readForPacking(path, data);
    switch (result.load) {
    case PackLoad::BadHeader:
        // No break is needed, since failf ends the process.
        failf("%s", headerStatusMessage(result.detail.headerStatus, path.c_str()).c_str());
    case PackLoad::CannotProcess:
        if (result.detail.status == HarmonicLoadStatus::NotAFile)
            std::fputs(inputShapeMessage(result.detail.shape, path.c_str()).c_str(), stdout);
        if (result.detail.status == HarmonicLoadStatus::ShortPhases) std::fputs(kCannotReadPhases, stdout);
        if (result.detail.status == HarmonicLoadStatus::CountsInvalid) std::fputs(kHarmonicCountsInvalid, stdout);
        // shortFrame is negative when no frame was cut short, so 0 is a real frame number and must
        // be reported.
        if (result.detail.shortFrame >= 0) std::printf(kCannotReadFrame, result.detail.shortFrame);
        break;
    default: break;
    }
    return result.load;
}

void reportPackLoad(PackLoad result, const std::string &path, const AnalysisHeader &header)
{
    switch (result) {
    case PackLoad::Loaded: break;
    case PackLoad::NotAvailable: std::printf("File %s not available\n", path.c_str()); break;
    case PackLoad::AlreadyCompact: std::printf("Don't convert. File already in compact format\n"); break;
    case PackLoad::NotConvertible: std::printf("Can't convert. Input analysis file format not recognized\n"); break;
    case PackLoad::CannotProcess: std::printf("Error. Cannot process input file\n"); break;
    case PackLoad::BadHeader: break;
    case PackLoad::WrongKind:
        std::fputs(wrongKindMessage(header, AnalysisKind::Harmonic, path.c_str()).c_str(), stdout);
        break;
    }
}

int harmonicsToKeep(const AnalysisHeader &header, int requestedCount)
{
    int keep = requestedCount;
    // Harmonics at or above half the sample rate carry nothing.
    if (header.fundamental > 0) {
        // For 44100 Hz and a fundamental of 440 Hz, 44100 / 880 is 50.1, so at most 50 harmonics
        // are kept.
        const double below = std::floor(double(header.sample_rate) / (2.0 * header.fundamental));
        // Compares as double before converting: a tiny fundamental gives a quotient too large for
        // int, and such a value is never converted because it is not below keep.
        if (below < keep) keep = below < 0 ? 0 : int(below);
    }
    if (keep > header.harmonic_count) keep = header.harmonic_count;
    // A negative count would write a header no reader accepts.
    return keep < 0 ? 0 : keep;
}

namespace {
// A file the user may not write is refused, as opening it for an in-place rewrite would be; so is a
// file with several names, which a rename would split into the old contents under the other names
// and the new under this one.
bool createScratchFile(const std::string &path, OutputFile *scratch)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    // Replacing a file by rename needs write permission on the directory, not on the file, so a
    // read-only file would be overwritten without this test.
    if (::access(path.c_str(), W_OK) != 0) return false;
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
        // The calls before this succeeded and left no useful errno; the caller looks for EMLINK to
        // choose its message.
        errno = EMLINK;
        return false;
    }
    return openOutput(*scratch, path.c_str());
}

float largestAmplitude(const HarmonicData &data, int keep)
{
    float largest = 0;
    for (int i = 0; i < data.frameCount; ++i) {
        // Column 0 counts only when no harmonics are kept, as it is then the pair that gets
        // written. Otherwise only kept harmonics matter, so a loud one that is dropped does not
        // affect the gain.
        if (keep <= 0) largest = std::max(largest, data.amplitudeAt(i, 0));
        for (int h = 1; h <= keep; ++h) largest = std::max(largest, data.amplitudeAt(i, h));
    }
    return largest;
}

// The phases and frames after the header. False (with the message printed) when a write failed.
bool writeCompactData(BufferedWriter &writer, const HarmonicData &data, int keep, float gain, float deviationScale)
{
    // Harmonics are numbered from 1, so the phase at index 0 is skipped. Flushing here makes a
    // failed phase write show up under its own message rather than later as a frame error.
    if (keep >= 1 && !(writeInitialPhaseBlock(writer, data.initialPhases.data() + 1, size_t(keep)) && writerFlush(writer))) {
        std::printf("error writing initial phase data\n");
        return false;
    }
    // Holds one frame and is reused for each. With no harmonics kept it still has one element, for
    // the summary pair.
    std::vector<CompactPair> pairs(size_t(keep > 0 ? keep : 1));
    for (int i = 0; i < data.frameCount; ++i) {
        if (keep > 0) {
            for (int h = 1; h <= keep; ++h)
                pairs[size_t(h - 1)] = encodeCompactHarmonic(data.amplitudeAt(i, h), data.deviationAt(i, h), h, gain, deviationScale);
        } else {
            pairs[0] = encodeCompactSummary(data.amplitudeAt(i, 0), data.deviationAt(i, 0), gain, deviationScale);
        }
        if (!writeCompactFrame(writer, pairs.data(), pairs.size())) {
            std::printf("error writing analysis data\n");
            return false;
        }
    }
    // The flush must come before fsync, which knows nothing of bytes still in the writer's buffer.
    // Syncing before the file is published keeps a crash from leaving the name on incomplete
    // contents.
    if (!writerFlush(writer) || ::fsync(writer.fd) != 0) {
        std::printf("error writing analysis data\n");
        return false;
    }
    return true;
}
}  // namespace

bool writeCompactFile(const std::string &path, const HarmonicData &data, int requestedCount)
{
    OutputFile scratch;
    if (!createScratchFile(path, &scratch)) {
        // Saved at once, because fflush may change errno. Flushing stdout first keeps the messages
        // of the two streams in order.
        const int saved = errno;
        std::fflush(stdout);
        if (saved == EMLINK)
            std::fprintf(stderr, "Unable to rewrite %s: it has other hard links, which would keep the old contents\n",
                         path.c_str());
        else
            std::fprintf(stderr, "Unable to create outfile. : %s\n", std::strerror(saved));
        return false;
    }
    const int keep = harmonicsToKeep(data.header, requestedCount);
    const float deviationScale = compactDeviationScale(data.header.fundamental);
    // Needs the final keep, so the count has to be settled first.
    const float gain = compactAmplitudeGain(largestAmplitude(data, keep));
    if (keep > 0)
        std::printf("Write file %s with compact format, %d harmonics", path.c_str(), keep);
    else
        std::printf("Write file %s with compact format, only rms and dfr.wt.ave data", path.c_str());

    AnalysisHeader header = data.header;
    header.harmonic_count = keep;
    header.analysis_format = kFormatCompact;
    // The header stores the inverse of the gain: a gain of 0.25 gives a peak of 4. A gain of 0 is
    // stored as peak 0 to avoid dividing by zero.
    header.peak = gain == 0.0f ? 0.0f : 1.0f / gain;
    const std::vector<unsigned char> headerBytes = encodeAnalysisHeader(header);
    // Goes straight to the descriptor, so it must be finished before the buffered writer adds
    // phases and frames behind it.
    if (writeFully(scratch.fd, headerBytes.data(), headerBytes.size()) < 0) {
        abandonOutput(scratch);
        // Like any other write failure of one file: the original stays, the next file is tried.
        std::fputs(kHeaderWriteError, stdout);
        return false;
    }
    BufferedWriter writer = makeWriter(scratch.fd);
    if (!writeCompactData(writer, data, keep, gain, deviationScale)) {
        abandonOutput(scratch);
        return false;
    }
    // Up to here the original is untouched; "complete" is printed only once the replacement has
    // succeeded.
    if (!publishOutput(scratch)) {
        const int saved = errno;
        std::printf("error writing analysis data\n");
        std::fflush(stdout);
        std::fprintf(stderr, "Unable to replace %s: %s\n", path.c_str(), std::strerror(saved));
        return false;
    }
    std::printf(" -- complete\n");
    return true;
}
