// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis file header: byte layout, round trip and the reader's refusals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "base/byte_order.h"
#include "analysis/header.h"
#include "fileio/descriptor.h"
#include "tests/support/bytes.h"
#include "tests/support/header_fixtures.h"
#include "tests/support/temp_dir.h"

using namespace veska;

// Checks the analysis header in both directions: the writer's bytes against fixed offsets, the
// reader's status codes against hand-made bytes, and both together through a real file. The
// parsing tests call parseAnalysisHeader on memory and compare a HeaderStatus, whereas a refusal
// by rdat ends the process and so has to be watched in a child. The last two tests need no file:
// they compare printed fields and the wording of refusals.
static Bytes bytesOf(const char *text)
{
    Bytes b;
    appendText(b, text);
    return b;
}

static AnalysisHeader sampleHeader()
{
    AnalysisHeader h;
    h.performer = "ZEB";
    h.instrument = "flute";
    h.record_date = "1999";
    h.pitch = "A4";
    h.dynamic = "mf";
    h.vibrato = "none";
    h.tone_part = "all";
    h.analysis_format = "simple";
    h.comments = "a comment";
    // The trailing newline, as ctime leaves it, is part of the text and has to survive the round
    // trip.
    h.analysis_date = "Tue Dec 22 02:53:14 2026\n";
    h.interp_factor = 1.2771f;
    h.sample_rate = 22050.0f;
    h.duration = 2.0f;
    h.peak = 30000.5f;
    h.fundamental = 440.0f;
    h.frame_period = 0.0011364f;
    h.fft_length = 256;
    h.harmonic_count = 50;
    h.channel_count = 1;
    h.frame_count = 1;
    return h;
}

// EXPECT rather than ASSERT lets one run report all the differing fields. Floats are compared
// exactly, since storing and reloading four bytes rounds nothing.
static void expectSameHeader(const AnalysisHeader &a, const AnalysisHeader &b)
{
    for (size_t t = 0; t < kHeaderTextCount; ++t) EXPECT_EQ(*headerTexts(a, t), *headerTexts(b, t)) << t;
    EXPECT_EQ(a.interp_factor, b.interp_factor);
    EXPECT_EQ(a.sample_rate, b.sample_rate);
    EXPECT_EQ(a.duration, b.duration);
    EXPECT_EQ(a.peak, b.peak);
    EXPECT_EQ(a.fundamental, b.fundamental);
    EXPECT_EQ(a.frame_period, b.frame_period);
    EXPECT_EQ(a.fft_length, b.fft_length);
    EXPECT_EQ(a.harmonic_count, b.harmonic_count);
    EXPECT_EQ(a.channel_count, b.channel_count);
    EXPECT_EQ(a.frame_count, b.frame_count);
}

TEST(ByteOrder, SwapsReverseTheirBytes)
{
    unsigned char four[4] = {0, 1, 2, 3};
    // Four different bytes tell a full reversal from a swap of halves, which would give 2 3 0 1.
    swapBytes4(four);
    EXPECT_EQ(four[0], 3);
    EXPECT_EQ(four[1], 2);
    EXPECT_EQ(four[2], 1);
    EXPECT_EQ(four[3], 0);
    unsigned char two[2] = {7, 9};
    swapBytes2(two);
    EXPECT_EQ(two[0], 9);
    EXPECT_EQ(two[1], 7);
}

TEST(AnalysisHeader, WriterMatchesTheByteLayout)
{
    // The texts stay empty, so each takes up only its NUL and the numbers begin at offset 10.
    AnalysisHeader h;
    h.frame_count = 1;
    h.sample_rate = 22050.0f;
    const Bytes bytes = encodeAnalysisHeader(h);
    ASSERT_EQ(bytes.size(), 50u);  // ten NULs and forty bytes of numbers
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(bytes[i], 0);
    // Offset 14 is ten NULs plus the four bytes of interp_factor. 22050 is about 1.3458 × 2^14, so
    // the biased exponent is 127 + 14 = 141, stored most significant byte first.
    EXPECT_EQ(be32At(bytes, 14), 0x46AC4400u);  // sample_rate
    EXPECT_EQ(be32At(bytes, 46), 1u);           // frame_count

    // The reader tests below are fed by headerBytes, so its layout has to agree with the real
    // writer's.
    HeaderFields fields;
    fields.sample_rate = 22050.0f;
    fields.frame_count = 1;
    fields.channel_count = 0;
    EXPECT_EQ(bytes, headerBytes(fields));
}

TEST(AnalysisHeader, RoundTripThroughAFileLeavesTheRecordAndPosition)
{
    TempDir dir;
    const AnalysisHeader h = sampleHeader();
    const int fd = createOutputFile(dir.file("a.an").c_str());
    wdat(fd, h);
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    EXPECT_EQ(size_t(end), analysisHeaderBytes(h));
    expectSameHeader(h, sampleHeader());  // the caller's record is unchanged
    unsigned char data[3] = {9, 8, 7};
    // Leaves the descriptor three bytes past the header, and nothing here seeks back, so rdat
    // itself has to find the start of the file. It must then stop at offset 113: 63 characters,
    // ten NULs and forty bytes of numbers.
    ASSERT_EQ(::write(fd, data, 3), 3);
    AnalysisHeader back;
    rdat(fd, back, "a.an");
    expectSameHeader(back, h);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), end);  // positioned at the first data byte
    ::close(fd);
}

TEST(AnalysisHeader, ReaderRefusalsAndLimits)
{
    const std::string longest(255, 'x');
    const std::string tooLong(256, 'x');
    HeaderFields withLongest;
    withLongest.texts[0] = longest;
    HeaderFields withTooLong;
    withTooLong.texts[3] = tooLong;
    // The rows also fix the order of the checks. RIFF with eight more bytes is SoundFile, not
    // TooShort, so the magic is looked at before the length; the 40-byte minimum comes next, then
    // the texts. Nine NULs and forty letters make nine empty texts and a tenth without an end,
    // which counts as overflow.
    const struct {
        const char *what;
        Bytes bytes;
        HeaderStatus expected;
    } cases[] = {
        {"255 characters read back", headerBytes(withLongest), HeaderStatus::Ok},
        {"256 characters refused", headerBytes(withTooLong), HeaderStatus::TextOverflow},
        {"39 bytes refused before the texts", Bytes(39, 0), HeaderStatus::TooShort},
        {"no NUL in the first 257 bytes", Bytes(300, 'a'), HeaderStatus::TextOverflow},
        {"file ends inside a text", concat(Bytes(9, 0), Bytes(40, 'a')), HeaderStatus::TextOverflow},
        {"40 NULs: texts empty, numbers cut short", Bytes(40, 0), HeaderStatus::Ok},
        {"WAVE magic", concat(bytesOf("RIFF"), Bytes(60, 0)), HeaderStatus::SoundFile},
        {"Sun magic", concat(bytesOf(".snd"), Bytes(60, 0)), HeaderStatus::SoundFile},
        {"sound magic in a file too short for a header", concat(bytesOf("RIFF"), Bytes(8, 0)), HeaderStatus::SoundFile},
        {"magic in lower case is a performer's name", concat(bytesOf("riff"), Bytes(60, 0)), HeaderStatus::Ok},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        AnalysisHeader h;
        EXPECT_EQ(parseAnalysisHeader(c.bytes.data(), c.bytes.size(), c.bytes.size(), h, nullptr), c.expected);
        // Picks out the 255-character row, which is 255 + 10 + 40 = 305 bytes long; the other Ok
        // rows have 40 and 64.
        if (c.expected == HeaderStatus::Ok && c.bytes.size() > 100) {
            EXPECT_EQ(h.performer, longest);
        }
    }
}

TEST(AnalysisHeader, NumbersCutShortKeepTheirPreviousValues)
{
    HeaderFields fields;
    fields.sample_rate = 44100.0f;
    fields.frame_count = 77;
    const Bytes full = headerBytes(fields);
    const Bytes cut = prefix(full, 10 + 8);  // texts, interp_factor and sample_rate only
    AnalysisHeader h;
    h.frame_count = 5;
    // The third argument is 50 although the buffer holds 18 bytes: the minimum length is judged by
    // that size, so the short buffer still gets as far as its numbers.
    ASSERT_EQ(parseAnalysisHeader(cut.data(), cut.size(), 50, h, nullptr), HeaderStatus::Ok);
    EXPECT_EQ(h.sample_rate, 44100.0f);
    // frame_count lies at offset 46, beyond the cut at 18, so the 77 is never seen and the earlier
    // 5 stays.
    EXPECT_EQ(h.frame_count, 5);
}

// rdat prints on standard output; the death test watches standard error, so the child sends one to
// the other.
TEST(AnalysisHeader, RdatEndsWithItsMessages)
{
    TempDir dir;
    writeBytes(dir.file("short"), Bytes(39, 0));
    writeBytes(dir.file("nonul"), Bytes(300, 'a'));
    writeBytes(dir.file("tone.wav"), concat(bytesOf("RIFF"), Bytes(60, 0)));
    HeaderFields simple;
    simple.format() = "simple";
    writeBytes(dir.file("tone.an"), headerBytes(simple));
    HeaderFields tracks;
    tracks.format() = "MQ";
    writeBytes(dir.file("tone.mq"), headerBytes(tracks));
    // The first three rows ask for no particular kind and fail on the file's content alone. The
    // last two headers are well formed but name another kind than the one wanted.
    const struct {
        const char *file;
        AnalysisKind wanted;
        const char *message;
    } cases[] = {
        {"short", AnalysisKind::Unknown, "^Analysis file header is invalid\\. Abort\n$"},
        {"nonul", AnalysisKind::Unknown, "^Error: character buffer overflow: possibly corrupt file\\?\n$"},
        {"tone.wav", AnalysisKind::Unknown, "^tone\\.wav is a sound file, not an analysis file\n$"},
        {"tone.an", AnalysisKind::PartialTrack, "^tone\\.an is a harmonic analysis, not a partial-track file\n$"},
        {"tone.mq", AnalysisKind::Harmonic, "^tone\\.mq is a partial-track file, not a harmonic analysis\n$"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        // The file is opened by its full path, but rdat gets the bare name, which the anchored
        // patterns expect in the message. Should rdat return, the child exits with 0 and the check
        // for status 1 fails.
        EXPECT_EXIT(
            {
                ::dup2(2, 1);
                const int fd = openInputFile(path.c_str());
                AnalysisHeader h;
                rdat(fd, h, c.file, c.wanted);
                std::exit(0);
            },
            testing::ExitedWithCode(1), c.message);
    }
}

TEST(AnalysisHeader, ListingPrintsEachFieldInItsOwnForm)
{
    AnalysisHeader h = sampleHeader();
    h.comments = "50%s of %d";  // a text is printed as it is, never read as a form
    using F = HeaderField;
    // A line without a form uses the field's default wording; a given form replaces all of it,
    // newline included. Output follows the order of this array, and 0.0011364 under %.4f becomes
    // 0.0011.
    const HeaderLine lines[] = {
        {F::Comments},         {F::FramePeriod, "<%.4f>\n"}, {F::Peak},
        {F::FftLength, "<%d>\n"}, {F::FrameCount},          {F::Performer, "[%s]\n"},
    };
    testing::internal::CaptureStdout();
    printHeaderLines(h, lines);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Comments: 50%s of %d\n"
                                                      "<0.0011>\n"
                                                      "Peak value of signal is 30000.500000\n"
                                                      "<256>\n"
                                                      "Number of analysis frames is 1\n"
                                                      "[ZEB]\n");
}

// Only the four layouts, "MQ" and "RESIDUAL" say what a file holds; anything else is read by whoever
// asks. Every pair of kinds is refused in the same words.
TEST(AnalysisHeader, KindsOfAnalysis)
{
    using K = AnalysisKind;
    // Names are matched exactly: mq and residual differ from the known ones only in case, and one
    // simple only by a trailing blank, yet none of these names a kind.
    const struct {
        const char *format;
        AnalysisKind wanted;
        const char *refusal;
    } cases[] = {
        {"simple", K::PartialTrack, "f is a harmonic analysis, not a partial-track file\n"},
        {"compact", K::PartialTrack, "f is a harmonic analysis, not a partial-track file\n"},
        {"full", K::Harmonic, ""},
        {"MQ", K::Harmonic, "f is a partial-track file, not a harmonic analysis\n"},
        {"MQ", K::PartialTrack, ""},
        {"MQ", K::Unknown, ""},
        {"RESIDUAL", K::PartialTrack, "f is a residual file, not a partial-track file\n"},
        {"RESIDUAL", K::Harmonic, "f is a residual file, not a harmonic analysis\n"},
        {"RESIDUAL", K::Residual, ""},
        {"MQ", K::Residual, "f is a partial-track file, not a residual file\n"},
        {"FF    ", K::Residual, ""},
        {"simple", K::Residual, "f is a harmonic analysis, not a residual file\n"},
        {"mq", K::Harmonic, ""},
        {"residual", K::PartialTrack, ""},
        {"simple ", K::PartialTrack, ""},
        {"", K::Harmonic, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.format) + "|");
        AnalysisHeader h;
        h.analysis_format = c.format;
        EXPECT_EQ(wrongKindMessage(h, c.wanted, "f"), c.refusal);
    }
}
