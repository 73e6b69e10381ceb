// SPDX-License-Identifier: GPL-3.0-or-later
// Partial-track files (".mq"): frames of peak records after the analysis header, and the walk
// that follows a frame's links into the next frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fileio/buffered_reader.h"
#include "fileio/buffered_writer.h"

namespace veska {

// Disk layout of a record: amp (4), freq (4), phase (4), link (2), big-endian, 14 bytes, no padding.
// link is the 1-based position of the continuing record in the next frame, 0 for none.
struct PeakRecord {
    float amp = 0;    // linear, of the pre-emphasised signal; exactly 0 marks a track end point
    float freq = 0;   // Hz
    float phase = 0;  // radians, within [-pi, pi]
    int16_t link = 0;
};

constexpr size_t kPeakRecordBytes = 14;
constexpr size_t kFramelenBytes = 2;  // each frame starts with a big-endian signed 16-bit count
constexpr size_t kMaxFramelen = 32767;

// A frame of a partial-track file stands for this many samples of the sound after the frame before.
constexpr int kTrackHopSamples = 128;
// The tracks are measured on the sound pre-emphasised by 1 - 0.95 z^-1; whoever hears or draws them
// undoes it with the same coefficient.
constexpr double kTrackPreEmphasis = 0.95;

PeakRecord decodePeakRecord(const unsigned char *bytes);
void encodePeakRecord(const PeakRecord &record, unsigned char *bytes);

// One frame as read: framelen is the count the file gave (negative in a damaged file); peaks holds
// the records actually read, framelen of them when the read succeeded.
struct TrackFrame {
    int16_t framelen = 0;
    std::vector<PeakRecord> peaks;
};

enum class TrackFrameStatus {
    Ok,
    EndOfFile,      // no byte of a framelen was left: the file ends cleanly before this frame
    Truncated,      // the file ends inside the framelen or inside the records
    NegativeCount,  // framelen < 0: the file is damaged and ends here; framelen holds the value
    ReadError,      // the system reported an error; errno is set
    TooManyRecords, // a frame to write does not fit a 16-bit framelen
    WriteError,     // errno is set
};

// Reads the next frame's framelen and records. On Truncated, peaks holds the whole records that
// were there. The count is never trusted to size memory: records are kept as they arrive.
TrackFrameStatus readTrackFrame(BufferedReader &reader, TrackFrame &frame);

// Reads the next framelen (into *framelen when not null) and moves past its records without
// reading them. A skip past the end of the file shows at the next read as EndOfFile.
TrackFrameStatus skipTrackFrame(BufferedReader &reader, int16_t *framelen = nullptr);

// Appends the frame as the file holds it (framelen, then the records) to bytes; at most kMaxFramelen
// records.
void appendTrackFrame(std::vector<unsigned char> &bytes, const PeakRecord *records, size_t count);

// Writes framelen and then the records as one block.
TrackFrameStatus writeTrackFrame(BufferedWriter &writer, const PeakRecord *records, size_t count);

// Where a link leads in the next frame: link k names its k-th record, whatever the links before it
// in the frame. (trackex can write a link smaller than the one before it; a walk that steps by the
// difference between links would attach everything after it to the wrong records.)
struct LinkTarget {
    int32_t position = 0;  // 1-based position in the next frame; 0 when the link names no record
    bool pastEnd = false;  // the link named a record beyond the next frame's last; position is the last
};

// The target of one link into a next frame of nextCount records. Links of 0 (no continuation) and
// negative links (damage) name no record.
LinkTarget linkTarget(int32_t link, size_t nextCount);

// Targets of every record of from in the next frame, in record order.
std::vector<LinkTarget> resolveLinks(const std::vector<PeakRecord> &from, size_t nextCount);

}  // namespace veska
