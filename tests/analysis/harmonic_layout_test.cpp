// SPDX-License-Identifier: GPL-3.0-or-later
// The harmonic file layouts: sizes, record bytes and the "compact" codes.
#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <unistd.h>

#include "analysis/harmonic_layout.h"
#include "fileio/buffered_writer.h"
#include "fileio/descriptor.h"
#include "tests/support/bytes.h"
#include "tests/support/harmonic_fixtures.h"
#include "tests/support/temp_dir.h"

using namespace veska;

// Pins down the harmonic file formats from the outside in: names, block sizes, refused counts, the
// bytes of single pairs, the arithmetic of the compact codes, and finally whole blocks written to
// a file. Expected sizes, codes and bytes are mostly literal numbers, so a change to the stored
// format shows up as a failure here. The tests share no state and can run in any order. The last
// one relies on the fixture functions for its expected bytes and on a temporary directory for its
// file.
TEST(HarmonicLayout, FormatNamesMatchExactly)
{
    const struct { const char *name; bool known; FormatCode code; } cases[] = {
        {"full", true, FormatCode::Full},       {"compressed", true, FormatCode::Compressed},
        {"simple", true, FormatCode::Simple},   {"compact", true, FormatCode::Compact},
        {"Simple", false, FormatCode::Simple},  {"simple ", false, FormatCode::Simple},
        {" full", false, FormatCode::Full},     {"COMPACT", false, FormatCode::Compact},
        {"", false, FormatCode::Simple},        {"simple\n", false, FormatCode::Simple},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FormatCode code = FormatCode::Full;
        EXPECT_EQ(formatFromName(c.name, &code), c.known);
        // For a refused name only the return value is checked, so the code column of those rows
        // has no effect.
        if (c.known) {
            EXPECT_EQ(code, c.code);
            EXPECT_STREQ(formatName(code), c.name);
        }
    }
}

TEST(HarmonicLayout, SizesFollowTheHeaderCounts)
{
    // In the Simple and Compressed rows a phase takes 4 bytes and a pair 8, so H = 3 gives 12 and
    // 24; a Compact pair takes 4. Full depends on n instead: 256 gives 128 pairs, 128 * 4 = 512
    // phase bytes and 128 * 8 = 1024 frame bytes, whatever h is. With H = 0 there are no phases,
    // but a frame still has one pair.
    const struct { FormatCode format; int32_t n, h; size_t phaseBytes, frameBytes, pairs; } cases[] = {
        {FormatCode::Simple, 256, 3, 12, 24, 3},
        {FormatCode::Compressed, 256, 3, 12, 24, 3},
        {FormatCode::Full, 256, 50, 512, 1024, 128},
        {FormatCode::Full, 64, 15, 128, 256, 32},
        {FormatCode::Compact, 256, 3, 12, 12, 3},
        {FormatCode::Compact, 256, 0, 0, 4, 1},  // one summary pair per frame
        {FormatCode::Simple, 256, 0, 0, 8, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(formatName(c.format)) + " H=" + std::to_string(c.h));
        HarmonicLayout layout;
        // An assertion, because the fields below mean nothing if the layout was refused.
        ASSERT_TRUE(harmonicLayout(c.format, c.n, c.h, &layout));
        EXPECT_EQ(layout.phaseBytes, c.phaseBytes);
        EXPECT_EQ(layout.frameBytes, c.frameBytes);
        EXPECT_EQ(layout.pairCount, c.pairs);
    }
    // "simple", H = 3, two frames: 60 bytes after the header.
    HarmonicLayout simple;
    // An FFT length of 0 is accepted here because Simple takes its sizes from H alone: 12 + 2 * 24
    // = 60.
    ASSERT_TRUE(harmonicLayout(FormatCode::Simple, 0, 3, &simple));
    EXPECT_EQ(simple.phaseBytes + 2 * simple.frameBytes, 60u);
}

TEST(HarmonicLayout, ImpossibleCountsAreRefused)
{
    // The last row is the edge of the Full format. Harmonic h sits in bin 2h, and n = 64 has bins
    // 0 to 31, so 15 fits in bin 30, as the size table above expects, and 16 does not.
    const struct { const char *what; FormatCode format; int32_t n, h; } cases[] = {
        {"negative harmonic count", FormatCode::Simple, 256, -1},
        {"negative compact count", FormatCode::Compact, 256, -5},
        {"negative FFT length", FormatCode::Full, -256, 10},
        {"FFT length 0", FormatCode::Full, 0, 0},
        {"harmonic 16 needs bin 32 of 32", FormatCode::Full, 64, 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HarmonicLayout layout;
        EXPECT_FALSE(harmonicLayout(c.format, c.n, c.h, &layout));
    }
}

TEST(HarmonicLayout, PairsStateTheirBytesOnce)
{
    unsigned char bytes[8];
    encodeHarmonicPair(bytes, HarmonicPair{1.0f, -2.0f});
    // Amplitude comes first and each float is big-endian: 1.0f is 3F800000 and -2.0f is C0000000.
    EXPECT_EQ(Bytes(bytes, bytes + 8), (Bytes{0x3F, 0x80, 0, 0, 0xC0, 0, 0, 0}));
    const HarmonicPair pair = decodeHarmonicPair(bytes);
    // Exact comparison is right here, since the bits are only moved and never computed with.
    EXPECT_EQ(pair.amplitude, 1.0f);
    EXPECT_EQ(pair.deviation, -2.0f);

    encodeCompactPair(bytes, CompactPair{32804, 0xFFFE});
    // 32804 is 0x8024, stored high byte first. Only four bytes are compared, because a compact
    // pair leaves the other half of the buffer alone.
    EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{0x80, 0x24, 0xFF, 0xFE}));
    const CompactPair codes = decodeCompactPair(bytes);
    EXPECT_EQ(codes.amplitudeCode, 32804);
    EXPECT_EQ(codes.deviationCode, 0xFFFE);
}

TEST(HarmonicLayout, CompactCodesUse32767ToEncodeAnd32768ToDecode)
{
    // +1 Hz on harmonic 2 at 440 Hz.
    const float scale = compactDeviationScale(440.0f);
    // The deviation is scaled by 32767 / 440, divided by the harmonic number and offset by 32767:
    // 1 * 74.47 / 2 = 37.2, and 32767 + 37.2 truncates to 32804.
    const CompactPair pair = encodeCompactHarmonic(500.0f, 1.0f, 2, compactAmplitudeGain(1000.0f), scale);
    EXPECT_EQ(pair.deviationCode, 32804);
    EXPECT_EQ(pair.amplitudeCode, 16383);  // 500 × 32.767, truncated
    // Decoding subtracts 32768, one more than was added: 36 * 2 * 440 / 32768 = 0.967. The 1 Hz
    // therefore does not come back exactly, and the test holds the code to that difference.
    EXPECT_NEAR(decodeCompactDeviation(32804, 2, compactDeviationStep(440.0f)), 0.967f, 0.0005f);
    // A deviation of 0 comes back as −h × step.
    const CompactPair zero = encodeCompactHarmonic(0.0f, 0.0f, 3, 1.0f, scale);
    EXPECT_EQ(zero.deviationCode, 32767);
    // (32767 - 32768) * 3 * 440 / 32768 is about -0.04 Hz.
    EXPECT_FLOAT_EQ(decodeCompactDeviation(zero.deviationCode, 3, compactDeviationStep(440.0f)), -3.0f * 440.0f / 32768.0f);

    // Fundamental 0: scale 8 to encode, step 0.125 × h to decode.
    EXPECT_EQ(compactDeviationScale(0.0f), 8.0f);
    EXPECT_EQ(compactDeviationStep(0.0f), 0.125f);
    // (32770 - 32768) * 3 * 0.125 = 0.75, exact in binary, so no tolerance is needed.
    EXPECT_EQ(decodeCompactDeviation(32770, 3, 0.125f), 0.75f);

    // The largest amplitude codes as 32767, or 32766 where the float gain rounds down, and the
    // step brings it back.
    const float gain = compactAmplitudeGain(1234.5f);
    const uint16_t top = encodeCompactHarmonic(1234.5f, 0.0f, 1, gain, scale).amplitudeCode;
    EXPECT_GE(top, 32766);
    EXPECT_NEAR(decodeCompactAmplitude(top, 1.0f / gain), 1234.5f, 0.01f);
    // A largest amplitude of 0 must give gain 0, where dividing 32767 by it would give infinity.
    EXPECT_EQ(compactAmplitudeGain(0.0f), 0.0f);

    // The summary pair has no offset and no division.
    const CompactPair summary = encodeCompactSummary(1000.0f, 2.5f, compactAmplitudeGain(32767.0f), 8.0f);
    // A largest amplitude of 32767 makes the gain 1, so 1000 stays 1000. The deviation is 2.5 * 8
    // = 20, where the harmonic pairs' offset would have made it 32787.
    EXPECT_EQ(summary.amplitudeCode, 1000);
    EXPECT_EQ(summary.deviationCode, 20);
}

TEST(HarmonicLayout, CodesKeepTheLowSixteenBits)
{
    // The value is truncated towards zero and then taken modulo 65536: 65541.7 leaves 5, -1.0
    // wraps to 65535, and -0.9 becomes 0. NaN has no integer value and must give 0. The double
    // nearest 1e30 is a multiple of 65536, so its low bits are 0 as well.
    const struct { double value; uint16_t code; } cases[] = {
        {0.0, 0}, {65535.9, 65535}, {65536.0 + 5.7, 5}, {-1.0, 65535}, {-0.9, 0}, {std::nan(""), 0}, {1e30, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(lowSixteenBits(c.value), c.code);
    }
}

TEST(HarmonicLayout, WritersProduceTheFixtureBytes)
{
    TempDir dir;
    const std::string path = dir.file("out.an");
    const int fd = createOutputFile(path.c_str());
    ASSERT_GE(fd, 0);
    BufferedWriter writer = makeWriter(fd, 16);  // small, so the pieces cross flushes
    const std::vector<float> phases = {0.1f, 0.2f, 0.3f};
    std::vector<HarmonicPair> frame;
    std::vector<CompactPair> codes;
    FloatFrameFields frameFields;
    CodeFrameFields codeFields;
    for (int h = 1; h <= 300; ++h) {  // more than one encoding chunk
        // Each value goes into two lists, one for the writers and one for the fixture functions
        // that build the expected bytes. Dividing by 8 is exact in binary, so rounding cannot make
        // the two differ.
        frame.push_back({float(h), -float(h) / 8});
        frameFields.push_back({float(h), -float(h) / 8});
        codes.push_back({uint16_t(h), uint16_t(65535 - h)});
        codeFields.push_back({uint16_t(h), uint16_t(65535 - h)});
    }
    // The 12 phase bytes leave 4 free in the 16-byte buffer, so the first 8-byte pair already
    // crosses its end.
    ASSERT_TRUE(writeInitialPhaseBlock(writer, phases.data(), phases.size()));
    ASSERT_TRUE(writeHarmonicFrame(writer, frame.data(), frame.size()));
    ASSERT_TRUE(writeCompactFrame(writer, codes.data(), codes.size()));
    // Whatever is still in the buffer reaches the file only here, so this must come before the
    // close and the reading back.
    ASSERT_TRUE(writerFlush(writer));
    ::close(fd);
    // No header is written, so the file holds just the three blocks in call order: 12 + 300 * 8 +
    // 300 * 4 = 3612 bytes.
    EXPECT_EQ(readBytes(path), concat(concat(phaseBytes(phases), floatFrameBytes(frameFields)), codeFrameBytes(codeFields)));
}
