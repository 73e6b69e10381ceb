// SPDX-License-Identifier: GPL-3.0-or-later
// Sound files: published whole, header rate and width checks, and the patching of their sizes.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "sound/sun_header.h"
#include "sound/wave_header.h"
#include "sound/sound_output.h"
#include "tests/sound/sound_test_util.h"
#include "tests/support/sound_fixtures.h"

using namespace veska;

// The sizes are patched in the temporary and the file appears only when finished: a reader of the
// name sees the old file until then, and the new one complete after.
TEST(SoundFile, AppearsWholeUnderItsNameOnlyWhenFinished)
{
    TempDir dir;
    const std::string path = dir.file("note.wav");
    writeBytes(path, Bytes{'o', 'l', 'd'});
    SoundFile sound;
    ASSERT_TRUE(createSoundFile(sound, path.c_str(), SoundFileKind::WAV, 22050, 2, 16));
    // 1000 samples of two bytes make 2000 bytes of data, and with the 44-byte header the 2044
    // expected below.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(writeInt16Sample(sound.writer, int16_t(i), false));
    // Read between writing and finishing: the name must still lead to the old contents.
    EXPECT_EQ(readBytes(path), (Bytes{'o', 'l', 'd'}));
    ASSERT_TRUE(finishSoundFile(sound));
    const Bytes file = readBytes(path);
    ASSERT_EQ(file.size(), 2044u);
    // Byte 40 is the data size field of the WAVE header; it can only be right if it was patched
    // after the samples were written.
    EXPECT_EQ(le32At(file, 40), 2000u);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"note.wav"});
}

// A refused format at creation and a header that cannot be patched at the end are reported with
// the file, not ended on: the earlier file of that name stays and no temporary is left behind.
TEST(SoundFile, ReportsHeaderFailuresAndLeavesTheEarlierFile)
{
    TempDir dir;
    const std::string path = dir.file("note.wav");
    writeBytes(path, Bytes{'o', 'l', 'd'});
    // Three channels fail already at creation, so no temporary may appear beside the old file.
    SoundFile refused;
    EXPECT_FALSE(createSoundFile(refused, path.c_str(), SoundFileKind::WAV, 22050, 3, 16));
    EXPECT_EQ(refused.failure.failure, HeaderFailure::WavWriteChannels);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"note.wav"});

    SoundFile spoiled;
    ASSERT_TRUE(createSoundFile(spoiled, path.c_str(), SoundFileKind::WAV, 22050, 1, 16));
    // Empties the writer first, so that no bytes still buffered can land on the damaged header
    // afterwards.
    ASSERT_TRUE(writerFlush(spoiled.writer));
    // Replaces the signature at the start of the temporary. pwrite takes its own offset and leaves
    // the descriptor's position alone.
    ASSERT_EQ(::pwrite(spoiled.file.fd, "JUNK", 4, 0), 4);
    EXPECT_FALSE(finishSoundFile(spoiled));
    EXPECT_EQ(spoiled.failure.failure, HeaderFailure::WavPatchForeign);
    // The exit happens in a child process, so the test goes on and can look at the directory
    // afterwards.
    EXPECT_EXIT(soundFailureOrExit(spoiled), testing::ExitedWithCode(1),
                exactly("fixWavHdr(): File header is not a standard WAVE header.\n"));
    EXPECT_EQ(readBytes(path), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"note.wav"});

    SoundFile fine;
    ASSERT_TRUE(createSoundFile(fine, path.c_str(), SoundFileKind::SND, 22050, 1, 16));
    ASSERT_TRUE(finishSoundFile(fine));
    EXPECT_EQ(fine.failure.failure, HeaderFailure::None);
    // Called directly, not in a child: with no failure recorded it has to return, or the whole
    // test program would end here.
    soundFailureOrExit(fine);
}

// A null message marks a format that is accepted. 500 and 50000 Hz are both accepted, so the
// limits belong to the range.
TEST(WaveWriter, RefusesRatesChannelsAndWidthsItCannotDescribe)
{
    const struct { int32_t rate; int32_t channels; int32_t bits; const char *err; } cases[] = {
        {48000, 1, 16, nullptr},
        {500, 4, 8, nullptr},
        {50000, 2, 32, nullptr},
        {96000, 1, 16, "Specified sample rate is outside reasonable limits (500 Hz - 50000 Hz)\n"},
        {400, 1, 16, "Specified sample rate is outside reasonable limits (500 Hz - 50000 Hz)\n"},
        {22050, 3, 16, "Number of channels should be 1 (mono), 2 (stereo), or 4 (quad).\n"},
        {22050, 1, 24, "Sample size should be 8, 16, or 32.\n "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        TempDir dir;
        const int fd = ::open(dir.file("h.wav").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
        if (c.err == nullptr) {
            writeWavhdr(fd, c.rate, c.channels, 0, c.bits);
            // The 32-bit header is two bytes longer than the others, so code that looks for the
            // samples cannot assume 44.
            EXPECT_EQ(readBytes(dir.file("h.wav")).size(), c.bits == 32 ? 46u : 44u);
        } else {
            EXPECT_EXIT(writeWavhdr(fd, c.rate, c.channels, 0, c.bits), testing::ExitedWithCode(1), exactly(c.err));
        }
        ::close(fd);
    }
}

// The same call with encoding 3 succeeds in the write-only test below; 5 must end the program with
// the message.
TEST(SunWriter, RefusesUnknownEncodings)
{
    TempDir dir;
    const int fd = ::open(dir.file("h.snd").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    EXPECT_EXIT(writeSndHdr(fd, 8000, 1, 0, 5), testing::ExitedWithCode(1), exactly("Unrecognized sample data type.\n"));
    ::close(fd);
}

// Twenty bytes are too few for either header, while sixty are enough to be read but carry the
// wrong signature, so the two kinds of refusal are reached separately.
TEST(HeaderPatching, RefusesFilesThatAreNotOurs)
{
    const struct { const char *what; Bytes bytes; bool wave; const char *err; } cases[] = {
        {"short wave", Bytes(20, 0), true,
         "fixWavHdr() couldn't read a full WAVE header -- check that file descriptor actually belongs to a WAVE "
         "file.\n"},
        {"foreign wave", Bytes(60, 'x'), true, "fixWavHdr(): File header is not a standard WAVE header.\n"},
        {"short sun", Bytes(20, 0), false,
         "fixSndHdr() couldn't read a full SND header -- check that file descriptor actually belongs to a SND file."},
        {"foreign sun", Bytes(60, 'x'), false, "fixSndHdr(): File header is not a standard SND header."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeBytes(dir.file("f"), c.bytes);
        // Opened for reading as well, because the header can be checked only if the descriptor
        // lets it be read back.
        const int fd = ::open(dir.file("f").c_str(), O_RDWR);
        if (c.wave) EXPECT_EXIT(fixWavHdr(fd), testing::ExitedWithCode(1), exactly(c.err));
        else EXPECT_EXIT(fixSndHdr(fd), testing::ExitedWithCode(1), exactly(c.err));
        ::close(fd);
    }
}

// A write-only descriptor gives no way to read the header back, so the sizes go straight to their
// known places without the signature check.
TEST(HeaderPatching, WriteOnlyDescriptorsGetTheSizeFieldsOnly)
{
    TempDir dir;
    const std::string path = dir.file("w.wav");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    writeWavhdr(fd, 8000, 1, 0, 16);
    const Bytes samples = rawShortBytes({1, 2, 3});
    ASSERT_EQ(::write(fd, samples.data(), samples.size()), 6);
    fixWavHdr(fd);
    ::close(fd);
    const Bytes file = readBytes(path);
    // Three samples are 6 bytes and the file 44 + 6 = 50. The size at byte 4 leaves out the first
    // 8 bytes, hence 42, and the one at byte 40 counts the data alone.
    EXPECT_EQ(le32At(file, 4), 42u);
    EXPECT_EQ(le32At(file, 40), 6u);

    const std::string sunPath = dir.file("w.snd");
    fd = ::open(sunPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    writeSndHdr(fd, 8000, 1, 0, 3);
    ASSERT_EQ(::write(fd, samples.data(), samples.size()), 6);
    fixSndHdr(fd);
    ::close(fd);
    // The Sun header keeps its data size at byte 8, high byte first.
    EXPECT_EQ(be32At(readBytes(sunPath), 8), 6u);
}

// The writers report, so a caller that must go on after a failure can: nothing ends here.
TEST(HeaderWriters, FailuresAreReturnedWithTheirMessage)
{
    TempDir dir;
    writeBytes(dir.file("foreign"), Bytes(60, 'x'));
    // Read-only on purpose: an attempt to write fails with a bad descriptor error, while the
    // patching calls can still read the header and judge it.
    const int readOnly = ::open(dir.file("foreign").c_str(), O_RDONLY);
    // The calls run while this table is built, in the order written. A rate of 400 and encoding 5
    // must be reported as such and not as a failed write, which shows that the format is checked
    // before anything is written.
    const struct { const char *what; HeaderResult result; HeaderFailure failure; const char *message; } cases[] = {
        {"three channels", checkWavFormatOf(22050, 3, 16), HeaderFailure::WavWriteChannels,
         "Number of channels should be 1 (mono), 2 (stereo), or 4 (quad).\n"},
        {"rate too low", writeWavHeader(readOnly, 400, 1, 16), HeaderFailure::WavWriteRate,
         "Specified sample rate is outside reasonable limits (500 Hz - 50000 Hz)\n"},
        {"wave on a read-only descriptor", writeWavHeader(readOnly, 8000, 1, 16), HeaderFailure::WavWrite,
         "writeWavhdr(): Bad file descriptor\n"},
        {"sun encoding 5", writeSndHeader(readOnly, 8000, 1, 0, 5), HeaderFailure::SndWriteEncoding,
         "Unrecognized sample data type.\n"},
        {"foreign wave", patchWavHeader(readOnly), HeaderFailure::WavPatchForeign,
         "fixWavHdr(): File header is not a standard WAVE header.\n"},
        {"foreign sun", patchSndHeader(readOnly), HeaderFailure::SndPatchForeign,
         "fixSndHdr(): File header is not a standard SND header."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result.failure, c.failure);
        EXPECT_EQ(headerFailureMessage(c.result), c.message);
    }
    ::close(readOnly);
    // None of the failed calls may have changed the file.
    EXPECT_EQ(readBytes(dir.file("foreign")), Bytes(60, 'x'));
}
