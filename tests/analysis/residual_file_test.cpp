// SPDX-License-Identifier: GPL-3.0-or-later
// Residual frames on disk, and the header that ties a residual to its track file.
#include "analysis/residual_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "analysis/track_time.h"
#include "fileio/descriptor.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

using namespace veska;

// Checks residual frames at three levels: the bytes of one frame, the header derived from a track
// file's, and whole files read against the count in their header. The file test writes three
// frames once, keeps the bytes in memory, then rewrites the same path for each case.
TEST(ResidualFile, FramesAreBigEndianFloatsBandByBand)
{
    float bands[kResidualBands] = {};
    bands[0] = 1.0f;
    bands[24] = -2.5f;
    unsigned char bytes[kResidualFrameBytes];
    encodeResidualFrame(bands, bytes);
    EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{0x3F, 0x80, 0x00, 0x00}));
    // Band 24 starts at byte 24 × 4 = 96, and -2.5 is -1.25 × 2^1, hence C0200000.
    EXPECT_EQ(Bytes(bytes + 96, bytes + 100), (Bytes{0xC0, 0x20, 0x00, 0x00}));
    float back[kResidualBands];
    decodeResidualFrame(bytes, back);
    for (size_t b = 0; b < kResidualBands; ++b) EXPECT_EQ(back[b], bands[b]) << b;
}

TEST(ResidualFile, HeaderKeepsTheTrackFilesPlacement)
{
    AnalysisHeader tracks;
    tracks.analysis_format = "MQ";
    tracks.fft_length = 4096;
    // In a track file this field holds the number of lead frames. With 8 of them and an FFT of
    // 4096 the first frame lies at -8 + 1023/128 - 1 = -1.0078125 frames, so losing either field
    // would shift the residual against its tracks.
    tracks.harmonic_count = 8;
    tracks.frame_period = 128.0f / 44100.0f;
    tracks.sample_rate = 44100;
    const AnalysisHeader residual = residualHeader(tracks, 42);
    EXPECT_EQ(analysisKindOf(residual.analysis_format), AnalysisKind::Residual);
    EXPECT_EQ(residual.frame_count, 42);
    EXPECT_EQ(firstFrameTime(residual), firstFrameTime(tracks));
}

TEST(ResidualFile, ReadingChecksTheFramesAgainstTheCount)
{
    std::vector<float> three(3 * kResidualBands);
    for (size_t i = 0; i < three.size(); ++i) three[i] = float(i);
    TempDir dir;
    const std::string path = dir.file("r.rs");
    {
        const int fd = createOutputFile(path.c_str());
        ASSERT_GE(fd, 0);
        BufferedWriter writer = makeWriter(fd);
        // The flush has to come before the close, or frames still in the buffer would not reach
        // the file.
        ASSERT_TRUE(writeResidualFrames(writer, three) && writerFlush(writer));
        ::close(fd);
    }
    const Bytes whole = readBytes(path);
    ASSERT_EQ(whole.size(), 3 * kResidualFrameBytes);
    // A partial last frame is Truncated even though the count disagrees too; a cut at a frame
    // boundary is CountMismatch. Complete frames are handed over either way, and the huge count
    // does not change how many.
    const struct { const char *what; Bytes bytes; int32_t count; ResidualReadStatus status; size_t frames; } cases[] = {
        {"whole", whole, 3, ResidualReadStatus::Ok, 3},
        {"cut inside a frame", Bytes(whole.begin(), whole.end() - 1), 3, ResidualReadStatus::Truncated, 2},
        {"a frame short", Bytes(whole.begin(), whole.end() - long(kResidualFrameBytes)), 3,
         ResidualReadStatus::CountMismatch, 2},
        {"a count the file cannot back", whole, 1 << 30, ResidualReadStatus::CountMismatch, 3},
        {"a negative count", whole, -1, ResidualReadStatus::CountMismatch, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path, c.bytes);
        const int fd = openInputFile(path.c_str());
        BufferedReader reader = makeReader(fd, 64);
        AnalysisHeader header;
        header.frame_count = c.count;
        std::vector<float> frames;
        EXPECT_EQ(readResidualFrames(reader, header, frames), c.status);
        EXPECT_EQ(frames.size(), c.frames * kResidualBands);
        if (c.status == ResidualReadStatus::Ok) {
            EXPECT_EQ(frames, three);
        }
        ::close(fd);
    }
}
