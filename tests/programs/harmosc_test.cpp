// SPDX-License-Identifier: GPL-3.0-or-later
// harmosc end to end: messages, output kinds and their sample conventions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "tests/support/bytes.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/synth/tone_analysis.h"

namespace {

// Plays small synthetic analyses through harmosc and checks the messages and the bytes it writes.
// Tests that compare the complete standard output build it from kBanner with usageText or summary,
// so a changed message shows up there. The others go through synthesise and often set two runs of
// one tone against each other, taking one output kind as the reference for the next: 16-bit WAVE
// for float and raw, raw for Sun, float raw for the clipping count. Closing tests feed a negative
// duration and values such as NaN and infinity.
const std::string kBanner = "\nHARMOSC: plain additive resynthesis\nWIN32 port v1.0 ZEB January 2000\n\n";

std::string usageText()
{
    const std::string p = programPath("harmosc");
    return "Usage: " + p +
           " [-x][-f] anfile synfile.wav\n       where '-x' means exchange byte order for raw '.fp' or '.sh' "
           "files,\n"
           "             '-f' means write 32bit floating-point samples (wav, snd formats)\n"
           "Possible outfile extensions are .sh, .fp, .au, .snd, .wav\n";
}

// The loader's summary of a ToneAnalysis file.
std::string summary(const std::string &path, const ToneAnalysis &tone)
{
    // snprintf cuts off at 1024 characters, so a very long path would make the comparison fail
    // rather than overrun the buffer. The duration is worked out from the frames: 20 frames of
    // 0.01 s print as 0.200.
    char text[1024];
    std::snprintf(text, sizeof text,
                  "Read file %s \nInstrument is flute\nAnalysis frequency = %.1f Hz\nSample rate = %.1f Hz\n"
                  "Time between frames = %.5f sec\nAnalysis format is type simple\n"
                  "Number of analysis frames is %d\nNumber of harmonics per frame = %d\nDuration of sound is %.3f\n",
                  path.c_str(), tone.fundamental, tone.sampleRate, tone.framePeriod, tone.frames, tone.harmonics,
                  tone.frames * tone.framePeriod);
    return text;
}

ToneRun synthesise(const ToneAnalysis &tone, const std::vector<std::string> &flags, const std::string &outName)
{
    return runOnTone("harmosc", tone, flags, outName);
}

// Flags are not counted as names: "-f -x tone.an" has three arguments but only one name, and gets
// the same text as an empty command line.
TEST(HarmoscProgram, TooFewNamesPrintTheUsageWithStatusOne)
{
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {}, {"tone.an"}, {"-x", "tone.an"}, {"-f", "-x", "tone.an"}}) {
        // The four cases have 0, 1, 2 and 3 arguments, so the count is enough to tell which one
        // failed.
        SCOPED_TRACE(args.size());
        const RunResult r = runProgram("harmosc", args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.stdoutText, kBanner + usageText());
    }
}

// The two refusals use different streams: the bad flag goes to standard error, prefixed with the
// program path and without a newline, the missing analysis to standard output after the banner.
TEST(HarmoscProgram, RefusesUnknownFlagsAndMissingAnalyses)
{
    TempDir dir;
    const RunResult unknown = runProgram("harmosc", {"-q", "a.an", dir.file("b.wav")});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.stderrText, programPath("harmosc") + ": unknown option flag");
    EXPECT_FALSE(fileExists(dir.file("b.wav")));

    const RunResult missing = runProgram("harmosc", {dir.file("none.an"), dir.file("b.wav")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.stdoutText, kBanner + "analysis file " + dir.file("none.an") + " isn't available; try another\n");
}

// Harmonic 25 lies at 11000 Hz, harmonic 26 would lie at 11440 Hz. The summary still reports the
// 30 harmonics of the file, while the synthesis line gives the 25 that are played.
TEST(HarmoscProgram, WritesSixteenBitWaveWithHarmonicsBelowHalfTheRate)
{
    // 30 harmonics of 440 Hz at 22050 Hz: 25 stay below 11025 Hz.
    ToneAnalysis tone;
    tone.harmonics = 30;
    TempDir dir;
    writeBytes(dir.file("tone.an"), toneAnalysisFile(tone));
    const RunResult r = runProgram("harmosc", {dir.file("tone.an"), dir.file("out.wav")});
    ASSERT_EQ(r.status, 0) << r.stdoutText << r.stderrText;
    EXPECT_EQ(r.stdoutText, kBanner + summary(dir.file("tone.an"), tone) +
                                "Begin synthesis\nSynthesis sample frequency = 22050\n"
                                "Synthesis number of harmonics = 25\n\nOriginal time in input file:  0.00  0.10  "
                                "\nSynthesis of file " + dir.file("out.wav") + " completed.\n");
    EXPECT_EQ(r.stderrText, "");

    const Bytes file = readBytes(dir.file("out.wav"));
    ASSERT_GE(file.size(), 44u);
    EXPECT_EQ(le16At(file, 20), 1);      // PCM
    EXPECT_EQ(le16At(file, 22), 1);      // mono
    EXPECT_EQ(le32At(file, 24), 22050u);
    EXPECT_EQ(le16At(file, 34), 16);
    // Both lengths have to match the finished file: the one at 4 leaves out the first 8 bytes, the
    // one at 40 the whole 44-byte header.
    EXPECT_EQ(le32At(file, 4), file.size() - 8);
    EXPECT_EQ(le32At(file, 40), file.size() - 44);
    const std::vector<int16_t> samples = waveSamples16(file);
    // 20 frames: samples up to t = 0.19 s, one frame before the end.
    EXPECT_NEAR(double(samples.size()), 0.19 * 22050, 3.0);
    // All phases 0: the first sample is the sum of the 25 amplitudes 1000 / h.
    double sum = 0;
    for (int h = 1; h <= 25; ++h) sum += 1000.0 / h;
    // The sum is about 3815.96 and the stored sample is a whole number, hence the tolerance of 1.
    EXPECT_NEAR(samples.at(0), sum, 1.0);
}

// The same tone is written twice, and the 16-bit run is the reference. The float header is 46
// bytes, two more than the 16-bit one, so its data length sits at 42 instead of 40.
TEST(HarmoscProgram, FloatWaveHoldsTheSixteenBitScaleDividedBy32768)
{
    const ToneAnalysis tone;
    const ToneRun whole = synthesise(tone, {}, "out.wav");
    const ToneRun floats = synthesise(tone, {"-f"}, "out.wav");
    ASSERT_EQ(floats.run.status, 0);
    EXPECT_EQ(le16At(floats.file, 20), 3);  // IEEE float
    EXPECT_EQ(le16At(floats.file, 34), 32);
    EXPECT_EQ(le32At(floats.file, 42), floats.file.size() - 46);
    const std::vector<int16_t> s16 = waveSamples16(whole.file);
    const std::vector<float> sf = waveSamplesFloat(floats.file);
    // The sizes must be equal before the loop, which uses one index for both vectors.
    ASSERT_EQ(sf.size(), s16.size());
    ASSERT_FALSE(sf.empty());
    // 16-bit samples are the values truncated toward zero.
    for (size_t n = 0; n < sf.size(); ++n) ASSERT_LT(std::abs(sf[n] * 32768.0 - s16[n]), 1.0) << n;
}

// One set of 16-bit samples is followed through the containers: raw equals the WAVE data after its
// 44-byte header, '-x' swaps the two bytes of each sample, and the Sun file holds big-endian
// samples after a header of 28 bytes.
TEST(HarmoscProgram, RawAndSunOutputsCarryTheSameSamples)
{
    const ToneAnalysis tone;
    const Bytes wave = synthesise(tone, {}, "out.wav").file;
    const Bytes waveData(wave.begin() + 44, wave.end());

    const Bytes raw = synthesise(tone, {}, "out.sh").file;
    EXPECT_EQ(raw, waveData);  // host order on a little-endian host, as WAVE
    const Bytes swapped = synthesise(tone, {"-x"}, "out.sh").file;
    ASSERT_EQ(swapped.size(), raw.size());
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        ASSERT_EQ(swapped[i], raw[i + 1]) << i;
        ASSERT_EQ(swapped[i + 1], raw[i]) << i;
    }

    // Asking for .au is no error: the program says that it uses .snd instead and ends with status
    // 0.
    const ToneRun au = synthesise(tone, {}, "out.au");
    ASSERT_EQ(au.run.status, 0);
    EXPECT_NE(au.run.stdoutText.find("\nThis program does not support the .au extension.\n"
                                     "Extension .snd will be used instead\n"),
              std::string::npos);
    ASSERT_EQ(au.file.size(), 28 + raw.size());
    EXPECT_EQ(be32At(au.file, 0), 0x2e736e64u);
    EXPECT_EQ(be32At(au.file, 8), raw.size());
    EXPECT_EQ(be32At(au.file, 12), 3u);
    EXPECT_EQ(be32At(au.file, 16), 22050u);
    for (size_t i = 0; i + 1 < raw.size(); i += 2) ASSERT_EQ(au.file[28 + i], raw[i + 1]) << i;  // big-endian
}

// The limit belongs to the WAVE output, not to the synthesis: 96000 Hz exceeds its 50000 Hz, yet
// the same tone comes out as .snd with 0.19 * 96000 = 18240 samples, give or take 3.
TEST(HarmoscProgram, RateBeyondWaveLimitsIsRefusedForWaveButWrittenAsSun)
{
    ToneAnalysis tone;
    tone.sampleRate = 96000.0f;
    const ToneRun wave = synthesise(tone, {}, "out.wav");
    EXPECT_EQ(wave.run.status, 1);
    EXPECT_EQ(wave.run.stderrText, "Specified sample rate is outside reasonable limits (500 Hz - 50000 Hz)\n");

    const ToneRun sun = synthesise(tone, {}, "out.snd");
    ASSERT_EQ(sun.run.status, 0) << sun.run.stderrText;
    EXPECT_NE(sun.run.stdoutText.find("Synthesis sample frequency = 96000\n"), std::string::npos);
    EXPECT_EQ(be32At(sun.file, 16), 96000u);
    EXPECT_NEAR(double(sun.file.size() - 28) / 2, 0.19 * 96000, 3.0);
}

// The float run has to come first, since its count becomes part of the message expected from the
// 16-bit run. Clipping is reported but is no failure, so the status stays 0.
TEST(HarmoscProgram, CountsClippedSamples)
{
    ToneAnalysis tone;
    tone.harmonics = 1;
    tone.amplitude = [](int, int) { return 40000.0f; };
    // The unscaled values from a float raw file tell how many exceed the 16-bit range.
    const Bytes floats = synthesise(tone, {}, "out.fp").file;
    int beyond = 0;
    for (size_t i = 0; i + 4 <= floats.size(); i += 4) {
        float v;
        // The bytes are copied into a float because a byte buffer may not be read through a float
        // pointer.
        std::memcpy(&v, &floats[i], 4);
        // The range is symmetric and its ends are not counted: 32767.0 passes, and anything below
        // -32767 counts as clipped. The samples checked at the end keep to the same lower limit.
        if (v > 32767.0f || v < -32767.0f) ++beyond;
    }
    ASSERT_GT(beyond, 0);
    const ToneRun clipped = synthesise(tone, {}, "out.wav");
    EXPECT_EQ(clipped.run.status, 0);
    const std::string line = "Overflow! There were " + std::to_string(beyond) + " clipped samples\n";
    const std::string &out = clipped.run.stdoutText;
    ASSERT_NE(out.find(line), std::string::npos) << out;
    EXPECT_LT(out.find(line), out.find("\nSynthesis of file"));
    for (const int16_t s : waveSamples16(clipped.file)) ASSERT_GE(s, -32767);
}

// No sample is due, but the header must still be complete: data length 0, and 44 - 8 = 36 for the
// length at offset 4. The list of times stays empty.
TEST(HarmoscProgram, NegativeDurationWritesOnlyTheHeader)
{
    ToneAnalysis tone;
    tone.negativeDuration = true;
    const ToneRun s = synthesise(tone, {}, "out.wav");
    ASSERT_EQ(s.run.status, 0);
    EXPECT_EQ(s.file.size(), 44u);
    EXPECT_EQ(le32At(s.file, 40), 0u);
    EXPECT_EQ(le32At(s.file, 4), 36u);
    EXPECT_NE(s.run.stdoutText.find("\nOriginal time in input file:  \nSynthesis of file"), std::string::npos);
}

// Only a normal end is asked for, with status 0 and no signal; the samples themselves are not
// checked. Each case damages one value and keeps the others ordinary, so a failure points to its
// cause.
TEST(HarmoscProgram, DamagedValuesStayInsideTheTable)
{
    // Deviations and phases no analysis would hold: the run still ends normally.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char *what;
        float deviation, phase, fundamental;
    } cases[] = {
        {"huge deviation", 1e30f, 0.0f, 440.0f},
        {"NaN phase", 0.0f, nan, 440.0f},
        {"NaN deviation", nan, 0.0f, 440.0f},
        {"infinite fundamental", 0.0f, 0.0f, std::numeric_limits<float>::infinity()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ToneAnalysis tone;
        // The lambda refers to c instead of copying it, so the tone must be used within this pass
        // of the loop.
        tone.deviation = [&](int, int) { return c.deviation; };
        tone.phases = {c.phase, c.phase, c.phase};
        tone.fundamental = c.fundamental;
        const ToneRun r = synthesise(tone, {}, "out.sh");
        EXPECT_EQ(r.run.status, 0) << r.run.stdoutText;
        EXPECT_EQ(r.run.signal, 0);
    }
}

}  // namespace
