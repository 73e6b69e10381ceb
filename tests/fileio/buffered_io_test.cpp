// SPDX-License-Identifier: GPL-3.0-or-later
// The buffered reader and writer deliver exactly what one system call per value would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "fileio/buffered_reader.h"
#include "fileio/buffered_writer.h"
#include "fileio/descriptor.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

using namespace veska;

// Passes data with a known pattern through the buffered reader and writer, mostly with a buffer of
// only 16 bytes so that short transfers already cross its edges. The bytes, returned counts and
// positions are then compared with the source. A writer has to be flushed before its output is
// checked, because bytes may still be queued.
static Bytes counting(size_t n)
{
    Bytes b(n);
    // The step 7 shares no factor with 256, so the values repeat only after 256 bytes, and a byte
    // lost, doubled or moved by a shorter distance shows as a difference.
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 3);
    return b;
}

TEST(BufferedReader, DeliversEveryByteInPiecesOfAnySize)
{
    TempDir dir;
    const Bytes data = counting(1000);
    writeBytes(dir.file("f"), data);
    // Pieces below, equal to and above the 16-byte buffer, one byte short of the file, and larger
    // than the whole file.
    for (size_t piece : {1u, 3u, 16u, 17u, 64u, 999u, 5000u}) {
        SCOPED_TRACE(piece);
        const int fd = openInputFile(dir.file("f").c_str());
        BufferedReader reader = makeReader(fd, 16);
        Bytes got;
        unsigned char chunk[5000];
        for (;;) {
            const ssize_t n = readerRead(reader, chunk, piece);
            ASSERT_GE(n, 0);
            got.insert(got.end(), chunk, chunk + n);
            // A count below the request marks the end. Pieces of 3 finish with a read of 1 byte
            // (1000 = 333 x 3 + 1); pieces of 1 divide the file evenly, so one more read returning
            // 0 ends the loop.
            if (size_t(n) < piece) break;
        }
        EXPECT_EQ(got, data);
        EXPECT_EQ(readerTell(reader), 1000);
        ::close(fd);
    }
}

TEST(BufferedReader, PartialValueAtTheEndAndSeeks)
{
    TempDir dir;
    writeBytes(dir.file("f"), counting(10));
    const int fd = openInputFile(dir.file("f").c_str());
    BufferedReader reader = makeReader(fd, 16);
    unsigned char four[4];
    EXPECT_EQ(readerRead(reader, four, 4), 4);
    EXPECT_EQ(readerRead(reader, four, 4), 4);
    EXPECT_EQ(readerRead(reader, four, 4), 2);  // the last two bytes: a partial value
    EXPECT_EQ(four[0], counting(10)[8]);
    EXPECT_EQ(readerRead(reader, four, 4), 0);
    ASSERT_TRUE(readerSeek(reader, 3));
    EXPECT_EQ(readerRead(reader, four, 1), 1);
    EXPECT_EQ(four[0], counting(10)[3]);
    ASSERT_TRUE(readerSkip(reader, 2));
    EXPECT_EQ(readerTell(reader), 6);
    EXPECT_EQ(readerRead(reader, four, 1), 1);
    EXPECT_EQ(four[0], counting(10)[6]);
    ::close(fd);
}

TEST(BufferedReader, StartsAtTheDescriptorsPosition)
{
    TempDir dir;
    writeBytes(dir.file("f"), counting(100));
    const int fd = openInputFile(dir.file("f").c_str());
    ASSERT_EQ(::lseek(fd, 50, SEEK_SET), 50);
    BufferedReader reader = makeReader(fd);
    unsigned char one;
    EXPECT_EQ(readerRead(reader, &one, 1), 1);
    EXPECT_EQ(one, counting(100)[50]);
    EXPECT_EQ(readerTell(reader), 51);
    ::close(fd);
}

TEST(BufferedWriter, BytesOnDiskAfterFlushMatchTheWrites)
{
    TempDir dir;
    const int fd = createOutputFile(dir.file("out").c_str());
    BufferedWriter writer = makeWriter(fd, 16);
    const Bytes data = counting(777);
    for (size_t at = 0; at < data.size();) {
        // The sizes run 1, 2, 4, 8, 16, 32 and then repeat 24, 8, 16, 32: below, at and above the
        // buffer size. The minimum cuts the last write from 32 to 26 so that the total is 777.
        const size_t n = std::min<size_t>(1 + at % 40, data.size() - at);
        ASSERT_TRUE(writerWrite(writer, data.data() + at, n));
        at += n;
    }
    ASSERT_TRUE(writerFlush(writer));
    EXPECT_EQ(fileLength(fd), 777);
    ::close(fd);
    EXPECT_EQ(readBytes(dir.file("out")), data);
}

// Starting the write-out is a hint: on a file or a pipe (which cannot take it) the bytes and the
// outcome stay those of plain writing, whether the writes are queued or go straight through.
TEST(BufferedWriter, StartingWriteOutChangesNoByte)
{
    const Bytes data = counting(777);
    for (const bool toPipe : {false, true}) {
        for (const size_t every : {size_t(1), size_t(50), size_t(100000)}) {
            SCOPED_TRACE(testing::Message() << (toPipe ? "pipe" : "file") << ", every " << every);
            TempDir dir;
            int ends[2] = {-1, -1};
            if (toPipe) {
                // Nothing reads until every write is done, so the 777 bytes must fit in the pipe
                // or the writer would block.
                ASSERT_EQ(::pipe(ends), 0);
            }
            const int fd = toPipe ? ends[1] : createOutputFile(dir.file("out").c_str());
            BufferedWriter writer = makeWriter(fd, 16);
            writer.writebackEvery = every;
            for (size_t at = 0; at < data.size();) {
                const size_t n = std::min<size_t>(1 + at % 40, data.size() - at);
                // Cleared before each write, so that a refused hint leaving its error code behind
                // would be noticed.
                errno = 0;
                ASSERT_TRUE(writerWrite(writer, data.data() + at, n));
                EXPECT_EQ(errno, 0);
                at += n;
            }
            ASSERT_TRUE(writerFlush(writer));
            ::close(fd);
            if (toPipe) {
                // One spare byte: with an exact fit the loop would stop at a full buffer and miss
                // a surplus byte.
                Bytes got(data.size() + 1);
                size_t have = 0;
                for (ssize_t n; (n = ::read(ends[0], got.data() + have, got.size() - have)) > 0;)
                    have += size_t(n);
                ::close(ends[0]);
                got.resize(have);
                EXPECT_EQ(got, data);
            } else {
                EXPECT_EQ(readBytes(dir.file("out")), data);
            }
        }
    }
}

TEST(BufferedWriter, AFailedFlushIsReportedAndStays)
{
    TempDir dir;
    writeBytes(dir.file("ro"), {});
    const int fd = openInputFile(dir.file("ro").c_str());  // read-only: writes fail
    BufferedWriter writer = makeWriter(fd, 16);
    unsigned char two[2] = {1, 2};
    EXPECT_TRUE(writerWrite(writer, two, 2));  // only queued
    EXPECT_FALSE(writerFlush(writer));
    // Two more bytes would still fit in the 16-byte buffer, so this refusal comes from the
    // remembered failure, not from a new flush.
    EXPECT_FALSE(writerWrite(writer, two, 2));
    ::close(fd);
}
