// SPDX-License-Identifier: GPL-3.0-or-later
// Partial-track frames: record layout, reading, skipping and writing, and the link walk.
#include <gtest/gtest.h>

#include <unistd.h>

#include "analysis/track_frame.h"
#include "fileio/buffered_reader.h"
#include "fileio/buffered_writer.h"
#include "fileio/descriptor.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/track_fixtures.h"

using namespace veska;

namespace {

// A file of the given bytes, open for reading through a small buffer (so reads cross refills).
struct ReaderOn {
    // The destructor body closes fd before the members are destroyed, so the file is no longer
    // open when dir goes.
    TempDir dir;
    int fd = -1;
    BufferedReader reader;
    explicit ReaderOn(const Bytes &bytes)
    {
        writeBytes(dir.file("f.mq"), bytes);
        fd = openInputFile(dir.file("f.mq").c_str());
        // The three-record frame takes 2 + 3 * 14 = 44 bytes, more than one filling of 32 can
        // hold.
        reader = makeReader(fd, 32);
    }
    ~ReaderOn() { ::close(fd); }
};

// The values differ from record to record, so swapped or repeated records show up. The links cover
// 0 as well as positive numbers.
const TrackFrameFields kThree = {{0.0f, 100.0f, 0.5f, 1}, {12.5f, 440.0f, -3.0f, 2}, {7.0f, 1000.25f, 3.14f, 0}};

// Floats are compared exactly, because reading a frame moves bit patterns and does no arithmetic.
// A size mismatch returns from this helper before the loop can index past the end of got, but the
// calling test carries on.
void expectRecords(const std::vector<PeakRecord> &got, const TrackFrameFields &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].amp, want[i].amp);
        EXPECT_EQ(got[i].freq, want[i].freq);
        EXPECT_EQ(got[i].phase, want[i].phase);
        EXPECT_EQ(got[i].link, want[i].link);
    }
}

}  // namespace

TEST(PeakRecord, DecodesAndEncodesTheBigEndianLayout)
{
    // The most significant byte comes first: 0x43DC0000 has exponent 135 - 127 = 8 and fraction
    // 1.71875, giving 256 * 1.71875 = 440. The link is a signed 16-bit number, so 0xFFFE reads as
    // -2.
    const Bytes bytes = {0x3F, 0x80, 0x00, 0x00,   // amp 1.0
                         0x43, 0xDC, 0x00, 0x00,   // freq 440.0
                         0xC0, 0x00, 0x00, 0x00,   // phase -2.0
                         0xFF, 0xFE};              // link -2
    const PeakRecord r = decodePeakRecord(bytes.data());
    EXPECT_EQ(r.amp, 1.0f);
    EXPECT_EQ(r.freq, 440.0f);
    EXPECT_EQ(r.phase, -2.0f);
    EXPECT_EQ(r.link, -2);
    unsigned char out[kPeakRecordBytes];
    encodePeakRecord(r, out);
    // Comparing whole vectors checks the length too, so kPeakRecordBytes has to be 14.
    EXPECT_EQ(Bytes(out, out + kPeakRecordBytes), bytes);
}

TEST(TrackFrame, ReadsFramesUntilTheEndOfTheFile)
{
    // The frames take 44, 2 and 16 bytes. The empty one in the middle is just its count.
    const Bytes file = concat(concat(trackFrameBytes(kThree), trackFrameBytes({})), trackFrameBytes({kThree[1]}));
    ReaderOn in(file);
    TrackFrame frame;
    ASSERT_EQ(readTrackFrame(in.reader, frame), TrackFrameStatus::Ok);
    EXPECT_EQ(frame.framelen, 3);
    expectRecords(frame.peaks, kThree);
    // The same frame object is read into again, so the three earlier records must be gone once the
    // count is 0.
    ASSERT_EQ(readTrackFrame(in.reader, frame), TrackFrameStatus::Ok);
    EXPECT_EQ(frame.framelen, 0);
    EXPECT_TRUE(frame.peaks.empty());
    ASSERT_EQ(readTrackFrame(in.reader, frame), TrackFrameStatus::Ok);
    expectRecords(frame.peaks, {kThree[1]});
    // Input that stops exactly between frames is a normal end, unlike a stop after one byte of the
    // count, which is Truncated.
    EXPECT_EQ(readTrackFrame(in.reader, frame), TrackFrameStatus::EndOfFile);
}

TEST(TrackFrame, DamagedFramesAreReported)
{
    const Bytes good = trackFrameBytes(kThree);
    // wholeRecords is what must remain in peaks after the failure. The cut at 2 + 14 + 5 = 21
    // bytes leaves the count, one full record and five bytes of the next, so one record is kept.
    const struct {
        const char *what;
        Bytes bytes;
        TrackFrameStatus status;
        size_t wholeRecords;
    } cases[] = {
        {"one byte of framelen", prefix(good, 1), TrackFrameStatus::Truncated, 0},
        {"records cut inside the second", prefix(good, 2 + 14 + 5), TrackFrameStatus::Truncated, 1},
        {"negative framelen", trackFrameBytes(-3, kThree), TrackFrameStatus::NegativeCount, 0},
        // The count claims 32767 records of which two are there: only those two are kept.
        {"count far past the end", trackFrameBytes(32767, {kThree[0], kThree[1]}), TrackFrameStatus::Truncated, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ReaderOn in(c.bytes);
        TrackFrame frame;
        EXPECT_EQ(readTrackFrame(in.reader, frame), c.status);
        EXPECT_EQ(frame.peaks.size(), c.wholeRecords);
    }
    // A refused count is still stored in framelen, so a caller can report the number it met.
    ReaderOn negative(trackFrameBytes(-3, {}));
    TrackFrame frame;
    readTrackFrame(negative.reader, frame);
    EXPECT_EQ(frame.framelen, -3);
}

TEST(TrackFrame, SkipsAFrameWithoutReadingItsRecords)
{
    ReaderOn in(concat(concat(trackFrameBytes(kThree), trackFrameBytes({kThree[2]})), trackFrameBytes(-1, {})));
    int16_t framelen = 0;
    // The skip has to pass the count and 3 * 14 = 42 bytes of records, or the next read would take
    // its count from the wrong place.
    ASSERT_EQ(skipTrackFrame(in.reader, &framelen), TrackFrameStatus::Ok);
    EXPECT_EQ(framelen, 3);
    TrackFrame frame;
    ASSERT_EQ(readTrackFrame(in.reader, frame), TrackFrameStatus::Ok);
    expectRecords(frame.peaks, {kThree[2]});
    EXPECT_EQ(skipTrackFrame(in.reader, &framelen), TrackFrameStatus::NegativeCount);
    EXPECT_EQ(framelen, -1);

    // Skipping a frame whose records are missing shows up at the next read as the end.
    ReaderOn cut(trackFrameBytes(5, {kThree[0]}));
    // The count promises 70 bytes and 14 are there, yet the skip reports Ok because it doesn't
    // check that the records exist. The count pointer may be left out.
    EXPECT_EQ(skipTrackFrame(cut.reader), TrackFrameStatus::Ok);
    EXPECT_EQ(skipTrackFrame(cut.reader), TrackFrameStatus::EndOfFile);
}

TEST(TrackFrame, WritesTheCountThenTheRecords)
{
    TempDir dir;
    const int fd = createOutputFile(dir.file("out.mq").c_str());
    // A buffer of 16 is smaller than the 44-byte frame, so the output has to leave in several
    // pieces.
    BufferedWriter writer = makeWriter(fd, 16);
    std::vector<PeakRecord> records;
    for (const TrackRecordFields &s : kThree) records.push_back({s.amp, s.freq, s.phase, s.link});
    EXPECT_EQ(writeTrackFrame(writer, records.data(), records.size()), TrackFrameStatus::Ok);
    // A null pointer is accepted with a count of 0, and the frame is then the two count bytes
    // alone.
    EXPECT_EQ(writeTrackFrame(writer, nullptr, 0), TrackFrameStatus::Ok);
    // One record over the limit must be refused before its count is written, since the file
    // comparison below has room for just the first two frames.
    std::vector<PeakRecord> tooMany(kMaxFramelen + 1);
    EXPECT_EQ(writeTrackFrame(writer, tooMany.data(), tooMany.size()), TrackFrameStatus::TooManyRecords);
    // Flushing comes before the close, as bytes still in the buffer could no longer reach the file
    // afterwards.
    ASSERT_TRUE(writerFlush(writer));
    ::close(fd);
    EXPECT_EQ(readBytes(dir.file("out.mq")), concat(trackFrameBytes(kThree), trackFrameBytes({})));
}

TEST(LinkTarget, LinkKNamesTheKthRecordOfTheNextFrame)
{
    // Positions count from 1, and 0 stands for no record. A link above nextCount is lowered to it
    // and flagged: link 5 with 3 records gives position 3 and pastEnd true. With an empty next
    // frame the position is 0, and pastEnd alone tells this from a link of 0.
    const struct {
        const char *what;
        std::vector<int16_t> links;
        size_t nextCount;
        std::vector<int32_t> positions;
        std::vector<bool> pastEnd;
    } cases[] = {
        {"increasing links", {1, 2, 4}, 4, {1, 2, 4}, {false, false, false}},
        {"links 0 name nothing", {0, 2, 0, 3}, 3, {0, 2, 0, 3}, {false, false, false, false}},
        {"two records continue into one", {2, 2, 3}, 3, {2, 2, 3}, {false, false, false}},
        // The links before a crossing one change nothing of where it leads.
        {"crossing links", {3, 1, 2}, 3, {3, 1, 2}, {false, false, false}},
        {"past the end stops at the last", {2, 5, 7}, 3, {2, 3, 3}, {false, true, true}},
        {"crossing back from past the end", {5, 1}, 3, {3, 1}, {true, false}},
        {"empty next frame", {1, 2}, 0, {0, 0}, {true, true}},
        {"negative link names nothing", {-4, 1}, 3, {0, 1}, {false, false}},
        {"largest link", {32767}, 32767, {32767}, {false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PeakRecord> from;
        // The other fields are the same throughout, so the link is all that can set the results
        // apart.
        for (int16_t link : c.links) from.push_back({1.0f, 100.0f, 0.0f, link});
        const std::vector<LinkTarget> targets = resolveLinks(from, c.nextCount);
        ASSERT_EQ(targets.size(), c.positions.size());
        for (size_t i = 0; i < targets.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(targets[i].position, c.positions[i]);
            EXPECT_EQ(targets[i].pastEnd, c.pastEnd[i]);
        }
    }
}
