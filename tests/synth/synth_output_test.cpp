// SPDX-License-Identifier: GPL-3.0-or-later
// The synthesis programs' sound output: header layouts and sizes, clipping, scaling and counting.
#include <gtest/gtest.h>

#include <cmath>

#include "sound/sun_header.h"
#include "sound/wave_header.h"
#include "synth/synth_output.h"
#include "tests/sound/sound_test_util.h"
#include "tests/support/sound_fixtures.h"

using namespace veska;

namespace {
// Writes count copies of value through the synthesis output conventions; returns the file and
// what was printed.
struct Written {
    Bytes file;
    std::string out;
};

// Takes one file through open, write and finish in a folder of its own. asBlock hands all the
// values to a single writeSamples call, otherwise each value gets its own call. The expectations
// in here don't stop the run, so a failed step still returns whatever was written and printed.
Written writeThrough(const std::string &name, float rate, bool floatOutput, const std::vector<float> &values,
                     const char *auNotice = kAuWillBeSnd, bool swap = false, bool asBlock = false)
{
    TempDir dir;
    const std::string path = dir.file(name);
    // Capturing spans opening to finishing, so that both the .au notice and the closing count of
    // clipped samples land in out.
    testing::internal::CaptureStdout();
    SoundOutput output;
    EXPECT_EQ(openSoundOutput(output, path.c_str(), rate, floatOutput, swap, auNotice), OutputOpening::Opened);
    if (asBlock)
        EXPECT_TRUE(writeSamples(output, values.data(), values.size()));
    else
        for (const float &v : values) EXPECT_TRUE(writeSamples(output, &v, 1));
    EXPECT_TRUE(finishSoundOutput(output));
    Written w;
    w.out = testing::internal::GetCapturedStdout();
    // Read after finishSoundOutput, which puts the file under its name, and before dir goes out of
    // scope and deletes it.
    w.file = readBytes(path);
    return w;
}
}  // namespace

TEST(SoundOutput, SixteenBitWaveHasItsSizesPatched)
{
    const Written w = writeThrough("out.wav", 22050, false, std::vector<float>(1000, 1.0f));
    // 44 bytes of header and 1000 samples of 2 bytes. The RIFF size leaves out the first 8 bytes:
    // 2044 - 8 = 2036.
    ASSERT_EQ(w.file.size(), 2044u);
    EXPECT_EQ(le32At(w.file, 4), 2036u);   // RIFF size
    EXPECT_EQ(le32At(w.file, 16), 16u);    // format chunk size
    EXPECT_EQ(le16At(w.file, 20), 1u);     // PCM
    EXPECT_EQ(le16At(w.file, 22), 1u);     // channels
    EXPECT_EQ(le32At(w.file, 24), 22050u);
    EXPECT_EQ(le32At(w.file, 28), 44100u); // byte rate
    EXPECT_EQ(le16At(w.file, 32), 2u);     // block align
    EXPECT_EQ(le16At(w.file, 34), 16u);
    EXPECT_EQ(std::string(w.file.begin() + 36, w.file.begin() + 40), "data");
    EXPECT_EQ(le32At(w.file, 40), 2000u);
    EXPECT_EQ(w.out, "");
}

TEST(SoundOutput, FloatWaveHasAnEighteenByteFormatChunk)
{
    const Written w = writeThrough("out.wav", 22050, true, std::vector<float>(1000, 100.0f));
    // The format chunk is 2 bytes longer than in the 16-bit file, so "data" moves from 36 to 38
    // and the samples from 44 to 46: 46 + 4 × 1000 = 4046.
    ASSERT_EQ(w.file.size(), 4046u);
    EXPECT_EQ(le32At(w.file, 4), 4038u);
    EXPECT_EQ(le32At(w.file, 16), 18u);
    EXPECT_EQ(le16At(w.file, 20), 3u);
    EXPECT_EQ(le32At(w.file, 28), 88200u);
    EXPECT_EQ(le16At(w.file, 32), 4u);
    EXPECT_EQ(le16At(w.file, 34), 32u);
    EXPECT_EQ(le16At(w.file, 36), 0u);  // extension size
    EXPECT_EQ(std::string(w.file.begin() + 38, w.file.begin() + 42), "data");
    EXPECT_EQ(le32At(w.file, 42), 4000u);
    // Float samples in a wave file are divided by 32768, so 100 is stored as about 0.00305.
    EXPECT_FLOAT_EQ(leFloatAt(w.file, 46), 100.0f / 32768.0f);
}

TEST(SoundOutput, SunFileHasItsDataSizePatched)
{
    const Written w = writeThrough("out.snd", 22050, false, std::vector<float>(1000, -5.0f));
    // 28 bytes of header and 2000 of samples; the size field at 8 counts the samples alone.
    ASSERT_EQ(w.file.size(), 2028u);
    EXPECT_EQ(be32At(w.file, 0), 0x2e736e64u);
    EXPECT_EQ(be32At(w.file, 4), 28u);
    EXPECT_EQ(be32At(w.file, 8), 2000u);
    // The encoding is 3 for 16-bit samples; the float file in the next test reads back as 6.
    EXPECT_EQ(be32At(w.file, 12), 3u);
    EXPECT_EQ(be32At(w.file, 16), 22050u);
    EXPECT_EQ(be32At(w.file, 20), 1u);
    EXPECT_EQ(be32At(w.file, 24), 0u);
    // The cast restores the sign: -5 is stored as the bytes FF FB, which unsigned would be 65531.
    EXPECT_EQ(int16_t(be16At(w.file, 28)), -5);
}

TEST(SoundOutput, OurFilesReadBackThroughOurReaders)
{
    // writeThrough's own folders are gone once it returns, so the bytes it brought back are opened
    // again from this one.
    TempDir dir;
    const Written wave = writeThrough("a.wav", 8000, true, {1, 2, 3});
    const Written sun = writeThrough("a.snd", 8000, true, {1, 2, 3});
    WavHeader wh;
    SndHeader sh;
    int fd = openBytes(dir, "a.wav", wave.file);
    ASSERT_EQ(parseWavHeader(fd, wh).failure, HeaderFailure::None);
    // The count is in samples, not bytes: 12 bytes of 4-byte floats give 3.
    EXPECT_EQ(wh.count, 3);
    EXPECT_EQ(wh.bitsPerSample, 32);
    ::close(fd);
    fd = openBytes(dir, "a.snd", sun.file);
    ASSERT_EQ(parseSndHeader(fd, sh).failure, HeaderFailure::None);
    EXPECT_EQ(sh.count, 3);
    EXPECT_EQ(sh.encoding, 6);
    ::close(fd);
}

TEST(SoundOutput, SixteenBitValuesAreClippedSymmetricallyAndTruncated)
{
    // The limits are 32767 and -32767, so -32768 is not produced. Values within them lose their
    // fraction toward zero: 123.9 gives 123 and -123.9 gives -123. The range is checked before
    // truncation, which is why -32767.5 counts as clipped although truncating it would give -32767
    // as well. With no header, five values make 10 bytes.
    const Written w = writeThrough("clip.sh", 22050, false, {40000.7f, -40000.0f, 123.9f, -123.9f, -32767.5f});
    ASSERT_EQ(w.file.size(), 10u);
    const Bytes host = rawShortBytes({32767, -32767, 123, -123, -32767});
    EXPECT_EQ(w.file, host);
    EXPECT_EQ(w.out, "Overflow! There were 3 clipped samples\n");  // -32767.5 is beyond -32767
}

TEST(SoundOutput, NotANumberIsWrittenAsSilenceAndCounted)
{
    // NaN shares the counter of clipped samples, so one NaN beside a valid 5 reports 1.
    const Written w = writeThrough("nan.sh", 22050, false, {std::nanf(""), 5.0f});
    EXPECT_EQ(w.file, rawShortBytes({0, 5}));
    EXPECT_EQ(w.out, "Overflow! There were 1 clipped samples\n");
}

TEST(SoundOutput, FloatsAreScaledAndCountedOnlyInWave)
{
    // 40000 / 32768 is about 1.2207: beyond full scale, so it is counted, but it is stored
    // unclipped.
    const Written wave = writeThrough("f.wav", 22050, true, {40000.0f, 100.0f});
    EXPECT_NEAR(leFloatAt(wave.file, 46), 1.2207f, 1e-4);
    EXPECT_EQ(wave.out, "Warning: there were 1 overrange floating-point samples\n");
    // Raw and Sun floats keep the caller's scale, and the same 40000 passes without a warning.
    const Written raw = writeThrough("f.fp", 22050, true, {40000.0f});
    EXPECT_EQ(raw.file, rawFloatBytes({40000.0f}));
    EXPECT_EQ(raw.out, "");
    const Written sun = writeThrough("f.snd", 22050, true, {40000.0f});
    EXPECT_EQ(beFloatAt(sun.file, 28), 40000.0f);
    EXPECT_EQ(sun.out, "");
    // ".sh" output is 16-bit whatever the float flag says.
    EXPECT_EQ(writeThrough("f.sh", 22050, true, {7.0f}).file.size(), 2u);
}

TEST(SoundOutput, ABlockOfSamplesIsWrittenAsOneAtATime)
{
    // More values than one stretch of the block writer, with every kind of edge among them.
    // The edges both at the front (where whole vectors of them are converted at once) and in the tail.
    const std::vector<float> edges = {32767.0f, 32767.5f, -32767.0f, -32767.5f, std::nanf(""), -0.0f,
                                      INFINITY, -INFINITY, 0.49f, -std::nanf(""), -0.99f, 40000.0f};
    std::vector<float> values = edges;
    // The sine swings to ±45000, so runs of clipped and unclipped values alternate through the
    // middle of the block.
    for (int i = 0; i < 2500; ++i) values.push_back(float(std::sin(i * 0.01) * 45000.0));
    // Only nine of the twelve edges are repeated, making 12 + 2500 + 9 = 2521 values. An odd total
    // can't divide into whole vectors, so some values are left for the tail.
    values.insert(values.end(), edges.begin(), edges.begin() + 9);
    const struct {
        const char *name;
        bool floatOutput, swap;
    } cases[] = {{"a.sh", false, false}, {"a.sh", false, true}, {"a.wav", false, false}, {"a.wav", true, false},
                 {"a.snd", true, false}, {"a.fp", true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.floatOutput ? " float" : "") + (c.swap ? " swapped" : ""));
        const Written one = writeThrough(c.name, 22050, c.floatOutput, values, kAuWillBeSnd, c.swap);
        const Written block = writeThrough(c.name, 22050, c.floatOutput, values, kAuWillBeSnd, c.swap, true);
        // Comparing bytes rather than floats matters for the NaNs, which would not equal
        // themselves; here their bits must match too.
        EXPECT_EQ(block.file, one.file);
        // The printed text holds the count of clipped samples, so both ways must also count alike.
        EXPECT_EQ(block.out, one.out);
    }
}

TEST(SoundOutput, AuNamesGiveSunFilesWithEachProgramsNotice)
{
    const struct { const char *notice; const char *out; } cases[] = {
        {kAuWillBeSnd,
         "\nThis program does not support the .au extension.\nExtension .snd will be used instead\n"},
        {kAuIsSnd, "\nThis program does not support the .au extension.\nExtension .snd is used instead\n"},
    };
    for (const auto &c : cases) {
        // The file is read back under "tone.au" itself: the notice speaks of .snd, but the name
        // asked for is kept and only the contents are Sun.
        const Written w = writeThrough("tone.au", 22050, false, {1.0f}, c.notice);
        EXPECT_EQ(w.out, c.out);
        EXPECT_EQ(be32At(w.file, 0), 0x2e736e64u);
        EXPECT_EQ(be32At(w.file, 8), 2u);
    }
}

// An unsupported name is reported before any sound exists: nothing is left under the name, and a
// file that had it stays as it was.
TEST(SoundOutput, UnsupportedNameLeavesNoFile)
{
    TempDir dir;
    const std::string path = dir.file("tone.aif");
    writeBytes(path, Bytes{'o', 'l', 'd'});
    SoundOutput output;
    EXPECT_EQ(openSoundOutput(output, path.c_str(), 22050, false, false, kAuIsSnd), OutputOpening::UnsupportedName);
    EXPECT_EQ(readBytes(path), (Bytes{'o', 'l', 'd'}));
    // The listing would also show a temporary file left beside the old one.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"tone.aif"});
    // The exit happens in a child process, and gtest matches only its stderr, so stdout is
    // redirected there first.
    EXPECT_EXIT((stdoutToStderr(), unsupportedOutputType()), testing::ExitedWithCode(1),
                exactly("Sorry, only .fp, .sh, snd, wav, and .au extensions are supported\n"));
}

TEST(SoundOutput, FailedCreationIsReturnedWithTheReason)
{
    SoundOutput output;
    // Cleared so that an ENOENT left by an earlier call can't satisfy the check below.
    errno = 0;
    EXPECT_EQ(openSoundOutput(output, "/nonexistent-dir/x.wav", 22050, false, false, kAuIsSnd),
              OutputOpening::NotCreated);
    EXPECT_EQ(errno, ENOENT);
    // Unwritable before unsupported: the name's folder is what the user must mend first.
    EXPECT_EQ(openSoundOutput(output, "/nonexistent-dir/x.aif", 22050, false, false, kAuIsSnd),
              OutputOpening::NotCreated);
}


// A write the system refuses is answered, not ended on: the synthesis says so in its own words.
// Nothing is published, and the earlier file of the name stays.
TEST(SoundOutput, AFailedWriteIsReturnedAndPublishesNothing)
{
    TempDir dir;
    const std::string path = dir.file("tone.wav");
    writeBytes(path, Bytes{'o', 'l', 'd'});
    SoundOutput output;
    ASSERT_EQ(openSoundOutput(output, path.c_str(), 22050, false, false, kAuIsSnd), OutputOpening::Opened);
    // Until the output is finished the path still names the old file, so this opens that one. A
    // descriptor without write access makes each write to it fail, whatever the user's rights.
    const int readOnly = ::open(path.c_str(), O_RDONLY);
    output.sound.writer.fd = readOnly;  // every write now fails
    // 200,000 bytes as 16-bit samples: the failure is expected from writeSamples itself, so the
    // block must be large enough to reach the system before finishing.
    const std::vector<float> values(100000, 1.0f);
    EXPECT_FALSE(writeSamples(output, values.data(), values.size()));
    testing::internal::CaptureStdout();
    // Finishing must remember the earlier failure and refuse to replace the old file with a
    // partial one.
    EXPECT_FALSE(finishSoundOutput(output));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no count of clipped samples
    ::close(readOnly);
    EXPECT_EQ(readBytes(path), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"tone.wav"});
}
