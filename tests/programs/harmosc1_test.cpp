// SPDX-License-Identifier: GPL-3.0-or-later
// harmosc1 end to end: parameters from the command line or standard input, their checks, and the
// new pitch, harmonic count, amplitude and duration.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/bytes.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_fixtures.h"
#include "tests/synth/tone_analysis.h"

namespace {

// Runs harmosc1 on generated tones whose output can be worked out by hand, and checks its messages
// together with the samples it writes. The refusal tests look at the end of standard output and,
// for the value checks, at the output file staying empty. The synthesis tests derive pitch,
// harmonic count, amplitude and length from the five parameters sr, f1, nhar, ampfac and dur. The
// analysis is stretched to the new duration, and the sound ends where its last stretched frame
// begins.
const std::string kBanner =
    "HARMOSC1: Time-varying additive synthesis of VESKA analysis files\nWIN32 port v1.0 ZEB January 2000\n\n";

// The program's path appears twice, so the text is put together at run time. It is compared whole,
// which makes every space and line end count.
std::string usageText()
{
    const std::string p = programPath("harmosc1");
    return "Usage: " + p + " [-f][-i][-x] anfile synfile [sr f1 nhar ampfac dur] \n\n" +
           "       where '-f' means write 32bit floating-point samples (wav, snd formats)\n"
           "             '-x' means exchange byte order for '.fp' or '.sh' files."
           "             '-i' means read other parameters interactively.\n"
           "OR:    " + p + " [-x] -i anfile synfile < datfile.txt\n" +
           "               (to redirect parameter list from text file)\n"
           "sr     :  output sample rate\nf1     :  fundamental frequency\nnhar   :  number of harmonics\n"
           "ampfac :  amplitude scale factor\ndur    :  output (longer) duration\n";
}

// The size is compared first: for a text shorter than the ending, the unsigned subtraction would
// wrap and compare would throw. Callers use this to skip whatever the program prints before the
// message under test.
bool endsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One harmonic of 441 Hz, amplitude 1000, 20 frames of 0.01 s at 22050 Hz.
ToneAnalysis pureTone()
{
    // With a constant amplitude and a single harmonic the result is a plain cosine, which the
    // tests can compute sample by sample.
    ToneAnalysis tone;
    tone.harmonics = 1;
    tone.fundamental = 441.0f;
    tone.amplitude = [](int, int) { return 1000.0f; };
    return tone;
}

TEST(Harmosc1Program, UsageWithoutNamesEndsWithStatusOne)
{
    const RunResult bare = runProgram("harmosc1", {});
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.stdoutText, kBanner + usageText());
    // Two flags and one name: the flags don't count as names, so synfile is missing. Unlike the
    // run without arguments, this one says so before the usage.
    const RunResult flagsOnly = runProgram("harmosc1", {"-f", "-i", "tone.an"});
    EXPECT_EQ(flagsOnly.status, 1);
    EXPECT_EQ(flagsOnly.stdoutText, kBanner + "Insufficient arguments.\n" + usageText());
    // This message goes to standard error, not to standard output like the usage, and ends without
    // a newline.
    const RunResult unknown = runProgram("harmosc1", {"-z", "a.an", "b.wav"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.stderrText, programPath("harmosc1") + ": unknown option flag");
}

TEST(Harmosc1Program, ChecksParametersInOrder)
{
    // Some cases hold several bad values and expect only the first to be reported: five zeros give
    // the sample rate message, and f1 = -5 hides nhar = 0. "abc" is refused like a number that
    // isn't positive.
    const struct {
        std::vector<std::string> params;
        const char *message;
    } cases[] = {
        {{"0", "440", "10", "1", "2"}, "Error: sample rate (sr) must be positive!\n"},
        {{"0", "0", "0", "0", "0"}, "Error: sample rate (sr) must be positive!\n"},
        {{"22050", "-5", "0", "1", "2"}, "Error: fundamental frequency (f1) must be positive!\n"},
        {{"22050", "440", "0", "1", "2"}, "Error: harmonic count (nhar) must be positive!\n"},
        {{"22050", "440", "10", "abc", "2"}, "Error: amplitude scale factor(ampfac) must be positive!\n"},
        {{"22050", "440", "10", "1", "0"}, "Error: duration (dur) must be positive!\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        const ToneRun r = runOnTone("harmosc1", pureTone(), {}, "out.wav", c.params);
        EXPECT_EQ(r.run.status, 1);
        EXPECT_TRUE(endsWith(r.run.stdoutText, c.message))
            << r.run.stdoutText;
        EXPECT_TRUE(r.file.empty());
    }
}

TEST(Harmosc1Program, MissingValuesAreRefused)
{
    // Without "-i" four values are one too few (dur is missing), which brings a shorter usage than
    // the one for missing names.
    const ToneRun fewArgs = runOnTone("harmosc1", pureTone(), {}, "out.wav", {"22050", "440", "10", "1"});
    EXPECT_EQ(fewArgs.run.status, 1);
    EXPECT_TRUE(endsWith(fewArgs.run.stdoutText, "\nInsufficient arguments.\nUsage: " + programPath("harmosc1") +
                                                      " [-f][-i] [-x] anfile synfile [sr f1 nhar ampfac dur]\n"));

    // With "-i" the command line's values are ignored; the line must hold all five.
    for (const char *input : {"22050 440 10 1\n", "", "22050 440 x 1 2\n"}) {
        SCOPED_TRACE(input);
        // The inputs are a line one value short, no input at all, and a line with "x" in the place
        // of nhar. All three end in the same message.
        const ToneRun r = runOnTone("harmosc1", pureTone(), {"-i"}, "out.wav", {"22050", "440", "10", "1", "2"}, input);
        EXPECT_EQ(r.run.status, 1);
        EXPECT_TRUE(endsWith(r.run.stdoutText,
                             "\nGive SR, f1, nhar, ampfac, and dur for synthesis: Error: all vaues are required\n"))
            << r.run.stdoutText;
    }

    ToneAnalysis silent = pureTone();
    // Only the file's fundamental is zeroed. The amplitude stays 1000 and the five parameters are
    // valid, so nothing else can cause the refusal.
    silent.fundamental = 0.0f;
    const ToneRun noPitch = runOnTone("harmosc1", silent, {}, "out.wav", {"22050", "440", "10", "1", "2"});
    EXPECT_EQ(noPitch.run.status, 1);
    EXPECT_TRUE(endsWith(noPitch.run.stdoutText,
                         "Error: File fundamental frequency must be positive\n       for synthesis to proceed\n"));
}

TEST(Harmosc1Program, PlaysAnOctaveLowerAndTwiceAsLong)
{
    // 441 Hz becomes 220.5 Hz (period 100 samples); 0.2 s of analysis become 0.4 s.
    const ToneRun r = runOnTone("harmosc1", pureTone(), {}, "out.wav", {"22050", "220.5", "10", "1", "0.4"});
    ASSERT_EQ(r.run.status, 0) << r.run.stdoutText;
    const std::string &out = r.run.stdoutText;
    // The nhar = 10 of the first line is the request, while the later "number of harmonics is 1"
    // is what the file can supply. The time marks come every 0.1 s and stop at 0.30 because the
    // sound ends at 0.38 s.
    const std::string tail = "\nSR=22050, f1= 220.5, nhar=10, ampfac= 1.00, dur=0.400000\nBegin synthesis\n"
                             "\nFor synthesis: sample rate is 22050, fundamental frequency is 220.5\n"
                             "               number of harmonics is 1, amplitude scale factor is 1.000\n"
                             "               duration is 0.400\n"
                             "Time in output file:  0.00  0.10  0.20  0.30  \nSynthesis of file " +
                             r.out + " completed.\n";
    EXPECT_TRUE(endsWith(out, tail)) << out;

    const std::vector<int16_t> samples = waveSamples16(r.file);
    // Doubling the duration stretches the 0.01 s frames to 0.02 s. The last of 20 frames starts at
    // 19 × 0.02 = 0.38 s, which is 8379 samples.
    EXPECT_NEAR(double(samples.size()), 0.38 * 22050, 3.0);  // one stretched frame before the end
    ASSERT_FALSE(samples.empty());
    // The harmonic starts at the peak of its cosine, so the first sample is the full amplitude.
    EXPECT_EQ(samples[0], 1000);
    for (size_t n = 0; n < samples.size(); ++n)
        ASSERT_NEAR(samples[n], 1000.0 * std::cos(2.0 * M_PI * double(n) / 100.0), 2.5) << n;

    // ampfac scales every sample; "-i" reads the same values from a line of any length.
    const std::string longLine = std::string(150, ' ') + "22050 220.5 10 0.5 0.4" + std::string(100, ' ') + "\n";
    const ToneRun half = runOnTone("harmosc1", pureTone(), {"-i"}, "out.wav", {}, longLine);
    ASSERT_EQ(half.run.status, 0) << half.run.stdoutText;
    const std::vector<int16_t> halves = waveSamples16(half.file);
    // Equal lengths are required before the loop, which indexes both vectors by the same n.
    ASSERT_EQ(halves.size(), samples.size());
    for (size_t n = 0; n < samples.size(); ++n) ASSERT_NEAR(halves[n], samples[n] / 2.0, 1.0) << n;
}

TEST(Harmosc1Program, HarmonicCountIsCappedByTheFileAndByTheRate)
{
    ToneAnalysis tone;
    tone.harmonics = 30;
    // A harmonic is kept while it is no higher than half the sample rate: at 440 Hz the 25th lies
    // at 11000 Hz, below 11025, and the 26th would be at 11440. At 220 Hz the rate would allow 50,
    // so the file's 30 decide.
    const struct {
        const char *nhar, *f1;
        int kept;
    } cases[] = {
        {"10", "440", 10},   // as asked
        {"99", "220", 30},   // the file has 30
        {"99", "440", 25},   // 22050 / 880
        {"99", "2000", 5},   // 22050 / 4000
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.nhar) + " at " + c.f1);
        const ToneRun r = runOnTone("harmosc1", tone, {}, "out.sh", {"22050", c.f1, c.nhar, "1", "0.2"});
        ASSERT_EQ(r.run.status, 0);
        // The text on both sides of the number is part of the search, so that 5 can't match inside
        // 50.
        EXPECT_NE(r.run.stdoutText.find("number of harmonics is " + std::to_string(c.kept) + ", "), std::string::npos)
            << r.run.stdoutText;
    }
}

TEST(Harmosc1Program, LongDurationsCompleteAtTheirLength)
{
    // 0.2 s of analysis stretched to minutes: every sample whose time n / sr lies within the
    // duration and before the last (stretched) frame is written, however long the run. A float clock
    // drifted by percents here and stopped at 1024 s at 22.05 kHz.
    const struct {
        const char *rate, *duration, *out;
    } cases[] = {{"1000", "60", "out.wav"}, {"1000", "1000", "out.wav"}, {"22050", "1100", "out.sh"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.duration) + " s at " + c.rate);
        const ToneRun r = runOnTone("harmosc1", pureTone(), {}, c.out, {c.rate, "441", "1", "1", c.duration});
        ASSERT_EQ(r.run.status, 0) << r.run.stdoutText;
        const double rate = std::stod(c.rate);
        const float analysed = 20.0f * 0.01f;  // the file's duration, as the fixture stores it
        const float factor = std::stof(c.duration) / analysed;
        // The roundings to float belong to the expectation. Near 55 s neighbouring floats are
        // about 3.8e-6 s apart, and half of that over 19 frames at 22050 Hz is most of a sample,
        // while the count is compared exactly.
        const double period = double(float(double(0.01f) * double(factor)));
        const double end = double(float(double(analysed) * double(factor)));
        // Counting in integers and dividing by the rate keeps the error from building up. For 60 s
        // the factor is 300 and the period 3 s, so the sound ends near 57 s, or 57000 samples. For
        // 1100 s the period is 55 s and the end near 1045 s.
        size_t expected = 0;
        while (double(expected) / rate <= end && double(expected) / rate / period < 19.0) ++expected;
        const bool wave = std::string(c.out) == "out.wav";
        const size_t header = wave ? 44 : 0;
        // A file shorter than its header would make the unsigned subtraction below wrap.
        ASSERT_GE(r.file.size(), header);
        EXPECT_EQ((r.file.size() - header) / 2, expected);
        if (wave) {
            // Byte 40 of a 44-byte WAV header holds the size of the sample data, which must match
            // what was really written.
            EXPECT_EQ(le32At(r.file, 40), r.file.size() - header);
        }
    }
}

}  // namespace
