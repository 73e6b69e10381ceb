// SPDX-License-Identifier: GPL-3.0-or-later
// Partial-track frames: decoding, encoding, reading, skipping, writing and the link walk.
#include "analysis/track_frame.h"

#include <cerrno>

#include "base/byte_order.h"

namespace veska {

// Translates peak records and whole frames between memory and the big-endian disk layout, and
// resolves links from one frame to the next. Reading and skipping share readFramelen, which
// consumes the count and sorts out how a file can end. Both expect the reader to stand at the
// start of a frame and leave it at the next one on success. Writing builds the frame in memory and
// hands it over in one call.
PeakRecord decodePeakRecord(const unsigned char *bytes)
{
    PeakRecord r;
    r.amp = loadBigFloat(bytes);
    r.freq = loadBigFloat(bytes + 4);
    r.phase = loadBigFloat(bytes + 8);
    r.link = loadBigInt16(bytes + 12);
    return r;
}

void encodePeakRecord(const PeakRecord &record, unsigned char *bytes)
{
    storeBigFloat(bytes, record.amp);
    storeBigFloat(bytes + 4, record.freq);
    storeBigFloat(bytes + 8, record.phase);
    storeBigInt16(bytes + 12, record.link);
}

static TrackFrameStatus readFramelen(BufferedReader &reader, int16_t *framelen)
{
    unsigned char bytes[kFramelenBytes];
    const ssize_t got = readerRead(reader, bytes, sizeof bytes);
    if (got < 0) return TrackFrameStatus::ReadError;
    if (got == 0) return TrackFrameStatus::EndOfFile;
    if (got < ssize_t(sizeof bytes)) return TrackFrameStatus::Truncated;
    *framelen = loadBigInt16(bytes);
    // The value is stored before its sign is judged, so callers can report the negative count.
    return *framelen < 0 ? TrackFrameStatus::NegativeCount : TrackFrameStatus::Ok;
}

TrackFrameStatus readTrackFrame(BufferedReader &reader, TrackFrame &frame)
{
    // Cleared first, so a reused frame holds no old peaks when the file has ended.
    frame.framelen = 0;
    frame.peaks.clear();
    const TrackFrameStatus status = readFramelen(reader, &frame.framelen);
    if (status != TrackFrameStatus::Ok) return status;
    // Records are read in blocks and kept as they arrive, so a count the file cannot back never
    // sizes more memory than the bytes that are really there.
    constexpr size_t kBlockRecords = 256;
    unsigned char block[kBlockRecords * kPeakRecordBytes];
    size_t remaining = size_t(frame.framelen);
    while (remaining > 0) {
        // A framelen of 600 is read as blocks of 256, 256 and 88 records.
        const size_t want = remaining < kBlockRecords ? remaining : kBlockRecords;
        const ssize_t got = readerRead(reader, block, want * kPeakRecordBytes);
        if (got < 0) return TrackFrameStatus::ReadError;
        // Drops a record cut by the end of the file: 30 bytes give two records, and the last 2
        // bytes are ignored.
        const size_t whole = size_t(got) / kPeakRecordBytes;
        for (size_t i = 0; i < whole; ++i) frame.peaks.push_back(decodePeakRecord(block + i * kPeakRecordBytes));
        if (whole < want) return TrackFrameStatus::Truncated;
        remaining -= want;
    }
    return TrackFrameStatus::Ok;
}

TrackFrameStatus skipTrackFrame(BufferedReader &reader, int16_t *framelen)
{
    int16_t count = 0;
    const TrackFrameStatus status = readFramelen(reader, &count);
    if (framelen != nullptr) *framelen = count;
    if (status != TrackFrameStatus::Ok) return status;
    if (!readerSkip(reader, off_t(count) * off_t(kPeakRecordBytes))) return TrackFrameStatus::ReadError;
    return TrackFrameStatus::Ok;
}

void appendTrackFrame(std::vector<unsigned char> &bytes, const PeakRecord *records, size_t count)
{
    const size_t at = bytes.size();
    bytes.resize(at + kFramelenBytes + count * kPeakRecordBytes);
    unsigned char *out = bytes.data() + at;
    // The cast would change a count above kMaxFramelen, so callers must check it first, as
    // writeTrackFrame does.
    storeBigInt16(out, int16_t(count));
    for (size_t i = 0; i < count; ++i) encodePeakRecord(records[i], out + kFramelenBytes + i * kPeakRecordBytes);
}

TrackFrameStatus writeTrackFrame(BufferedWriter &writer, const PeakRecord *records, size_t count)
{
    if (count > kMaxFramelen) return TrackFrameStatus::TooManyRecords;
    // Keeps its capacity between calls to save allocations, with one buffer per thread so that
    // writers on different threads do not share it.
    thread_local std::vector<unsigned char> bytes;
    bytes.clear();
    appendTrackFrame(bytes, records, count);
    return writerWrite(writer, bytes.data(), bytes.size()) ? TrackFrameStatus::Ok : TrackFrameStatus::WriteError;
}

LinkTarget linkTarget(int32_t link, size_t nextCount)
{
    LinkTarget target;
    if (link <= 0) return target;
    // With 5 records next, link 5 gives position 5, while link 7 gives position 5 with pastEnd
    // set. With none next, a positive link gives position 0 with pastEnd set.
    const int32_t last = nextCount > kMaxFramelen ? int32_t(kMaxFramelen) : int32_t(nextCount);
    target.pastEnd = link > last;
    target.position = target.pastEnd ? last : link;
    return target;
}

std::vector<LinkTarget> resolveLinks(const std::vector<PeakRecord> &from, size_t nextCount)
{
    std::vector<LinkTarget> targets(from.size());
    for (size_t i = 0; i < from.size(); ++i) targets[i] = linkTarget(from[i].link, nextCount);
    return targets;
}

}  // namespace veska
