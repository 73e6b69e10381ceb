// SPDX-License-Identifier: GPL-3.0-or-later
// harmosc3 end to end: the shortened tone, its refusals and its parameter handling.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/bytes.h"
#include "tests/support/run_program.h"
#include "tests/synth/tone_analysis.h"

namespace {

// Runs harmosc3 on a synthetic two-second tone and compares exit status, printed text and output
// file with expectations worked out by hand. The usage and refusal tests stop the program at
// successive stages: too few names, too few parameters, then values out of range. The remaining
// two let it finish, once with part of the steady tone cut out and once at full length, where
// harmosc1 supplies the reference. Each run gets a fresh tone from twoSeconds, so the times in the
// expected messages depend on its 200 frames.
const std::string kBanner =
    "\nHARMOSC3: Time-compressed additive resynthesis with interpolation\nWIN32 port v1.0 by ZEB, January 2000.\n\n";
// Common to the three usage texts. The '-i' line is kept out because the text for missing
// parameters ends without it.
const std::string kFlagLines = "     where '-f' means write 32bit floating-point samples (wav, snd formats)\n"
                               "           '-x' means exchange byte order for '.fp' or '.sh' files.\n";
// Stops before the "dur" line, which the two long usage texts word differently.
const std::string kParameterLines = "SR    : output Sample Rate\nf1    : fundamental frequency for synthesis\n"
                                    "nhar  : number of harmonics to synthesize\nampfac: amplitude scale factor\n"
                                    "t1    : time at end of attack (start of steady-state tone)\n"
                                    "t2    : time at start of decay (end of steady-state tone)\n";

bool endsWith(const std::string &text, const std::string &end)
{
    // The length test has to come first: the subtraction is unsigned, so a text of 3 characters
    // and an end of 5 would wrap to a huge position and compare would throw.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Two seconds: 200 frames of 0.01 s at 22050 Hz, 441 Hz, an amplitude that changes from frame to
// frame so that moved frames show.
ToneAnalysis twoSeconds()
{
    ToneAnalysis tone;
    tone.harmonics = 4;
    tone.frames = 200;
    tone.fundamental = 441.0f;
    // Must agree with 200 frames of 0.01 s; the refusals below print it as 2.000 and derive the
    // decay from it.
    tone.duration = 2.0f;
    // With h = 1 the amplitude is 2000 at frame 0 and 3990 at frame 199, so no two frames of a
    // harmonic are alike.
    tone.amplitude = [](int j, int h) { return (2000.0f + 10.0f * float(j)) / float(h); };
    return tone;
}

TEST(Harmosc3Program, UsageTexts)
{
    const std::string p = programPath("harmosc3");
    const RunResult bare = runProgram("harmosc3", {});
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.stdoutText, kBanner + "Usage: " + p + " [-f][-i] [-x] anfile synfile [SR f1 nhar ampfac t1 t2 dur]\n\n" +
                                   kFlagLines + "           '-i' means enter other parameters interactively.\n" +
                                   "OR: " + p + " [-x] -i anfile synfile < datfile.txt\n" +
                                   "               (to redirect parameter list from text file)\n" + kParameterLines +
                                   "dur   : new reduced duration (preserving attack and decay)\n"
                                   "        (t1 + olddur - t2 < dur <= olddur)\n");
    // A flag does not count as a name: one name alone gives a different text from the one for an
    // empty command line.
    const RunResult flagsOnly = runProgram("harmosc3", {"-i", "tone.an"});
    EXPECT_EQ(flagsOnly.status, 1);
    EXPECT_EQ(flagsOnly.stdoutText, kBanner + "Insufficient arguments.\nUsage: " + p +
                                        " [-f][-i][-x] anfile synfile SR f1 nhar ampfac t1 t2 dur\n\n" + kFlagLines +
                                        "           '-i' means enter other parameters interactively.\n" + "OR:  " + p +
                                        " [-x] -i anfile synfile < datfile.txt\n" +
                                        "               (to redirect parameter list from text file)\n" +
                                        kParameterLines + "dur   : new (reduced) duration\n"
                                                          "        (t1 + olddur - t2 < dur <= olddur)\n");

    // Six of the seven parameters, with dur left out. Only the end of the output is compared,
    // which leaves open what is printed before it.
    const ToneRun missing = runOnTone("harmosc3", twoSeconds(), {}, "out.sh", {"22050", "441", "4", "1", "0.2", "1.6"});
    EXPECT_EQ(missing.run.status, 1);
    EXPECT_TRUE(endsWith(missing.run.stdoutText, "Insufficient arguments.\nUsage: " + p +
                                                     " [-f][-i][-x] anfile synfile SR f1 nhar ampfac t1 t2 dur\n" +
                                                     kFlagLines + "\n"))
        << missing.run.stdoutText;
    // The same six values, this time as a line on standard input for '-i'; the prompt and the
    // refusal follow one another directly.
    const ToneRun shortLine = runOnTone("harmosc3", twoSeconds(), {"-i"}, "out.sh", {}, "22050 441 4 1 0.2 1.6\n");
    EXPECT_EQ(shortLine.run.status, 1);
    EXPECT_TRUE(endsWith(shortLine.run.stdoutText,
                         "\nGive SR, f1, nhar, ampfac, t1, t2, dur\nError: all values are required\n"));
}

TEST(Harmosc3Program, RefusesParametersAndTimesInOrder)
{
    // Each row passes the checks before its own, so the order of rows is the order of checks; "x"
    // counts as not positive. The lower limit for dur is t1 + 2.0 - t2: 0.25 + 0.5 = 0.75 shows
    // that equality is refused. In the last row that limit is 0.2 + 2.0 - 2.5 = -0.3, so a dur of
    // 1.3 passes and only the check of t2 against the end can stop it.
    const struct {
        std::vector<std::string> params;
        const char *message;
    } cases[] = {
        {{"0", "0", "0", "0", "0", "0", "0"}, "Error: sample rate (SR) must be positive!\n"},
        {{"22050", "0", "0", "0", "0", "0", "0"}, "Error: fundamental frequency (f1) must be positive!\n"},
        {{"22050", "441", "0", "0", "0", "0", "0"}, "Error: harmonic count (nhar) must be positive!\n"},
        {{"22050", "441", "4", "-1", "0", "0", "0"}, "Error: amplitude scale factor(ampfac) must be positive!\n"},
        {{"22050", "441", "4", "1", "0", "0", "0"}, "Error: t1 must be positive!\n"},
        {{"22050", "441", "4", "1", "0.2", "x", "0"}, "Error: t2 must be positive!\n"},
        {{"22050", "441", "4", "1", "0.2", "1.6", "0"}, "Error: dur must be positive!\n"},
        {{"22050", "441", "4", "1", "1", "1", "2.5"},
         "Error: Given duration = 2.500 is too large\nMust be less than original duration = 2.000\n"},
        {{"22050", "441", "4", "1", "0.25", "1.5", "0.75"},
         "Error: Given duration = 0.750 is too small\nMust be greater than attack + decay = 0.750\n"},
        // t1 = t2 leaves no steady part: the duration check already refuses it.
        {{"22050", "441", "4", "1", "1", "1", "1.5"},
         "Error: Given duration = 1.500 is too small\nMust be greater than attack + decay = 2.000\n"},
        {{"22050", "441", "4", "1", "0.2", "2.5", "1.3"},
         "Error: t2 = 2.500 lies beyond the end of the analysis (2.000)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        const ToneRun r = runOnTone("harmosc3", twoSeconds(), {}, "out.sh", c.params);
        EXPECT_EQ(r.run.status, 1);
        EXPECT_TRUE(endsWith(r.run.stdoutText, c.message)) << r.run.stdoutText;
        // A refused run must leave no output behind, not even a header.
        EXPECT_TRUE(r.file.empty());
    }
}

// The decay lasts 2.0 - 1.6 = 0.4 s, so the steady part shrinks from 1.4 s to 1.3 - 0.2 - 0.4 =
// 0.7 s, the factor 0.500 in the expected text. Attack and decay keep 1.000.
TEST(Harmosc3Program, ShortensTheSteadyPart)
{
    // t1 0.2, t2 1.6, dur 1.3: 70 frames go, 130 remain, 1.29 s.
    const ToneRun r = runOnTone("harmosc3", twoSeconds(), {}, "out.sh", {"22050", "441", "4", "1", "0.2", "1.6", "1.3"});
    ASSERT_EQ(r.run.status, 0) << r.run.stdoutText;
    const std::string expected =
        "SR=22050.000000, f1=441.00, nhar=4, ampfac=1.000\nt1=0.2000, t2=1.6000, dur=1.3000\n\n"
        "For segment 1: original start time = 0.000, time factor = 1.000\n"
        "For segment 2: original start time = 0.200, time factor = 0.500\n"
        "For segment 3: original start time = 1.600, time factor = 1.000\n"
        "\nBegin synthesis\n"
        "\nFor synthesis: sample rate is 22050, fundamental frequency is 441.0\n"
        "               number of harmonics is 4, amplitude scale factor is 1.000\n"
        "               duration is 1.290\n"
        "\nTime in output file:\n0.00  0.10  ";
    EXPECT_NE(r.run.stdoutText.find(expected), std::string::npos) << r.run.stdoutText;
    // The last tenth reached before 1.29 s is 1.20, so the list of times ends there.
    EXPECT_TRUE(endsWith(r.run.stdoutText, "1.20  \n\nSynthesis of file " + r.out + " completed.\n"))
        << r.run.stdoutText;
    // Every sample up to the last frame of the shortened analysis (1.29 s), to the sample.
    EXPECT_NEAR(double(r.file.size() / 2), 1.29 * 22050, 1.0);
}

// A dur equal to the original is still allowed and leaves nothing to cut. Both programs take the
// same first four parameters, so whole files can be compared, header included.
TEST(Harmosc3Program, TheFullDurationPlaysAsHarmosc1Would)
{
    const std::vector<std::string> common = {"22050", "441", "3", "0.8"};
    std::vector<std::string> three = common, one = common;
    three.insert(three.end(), {"0.2", "1.6", "2.0"});
    one.push_back("2.0");
    const ToneRun shortened = runOnTone("harmosc3", twoSeconds(), {}, "out.wav", three);
    const ToneRun stretched = runOnTone("harmosc1", twoSeconds(), {}, "out.wav", one);
    ASSERT_EQ(shortened.run.status, 0) << shortened.run.stdoutText;
    ASSERT_EQ(stretched.run.status, 0) << stretched.run.stdoutText;
    // Keeps the comparison from passing on two empty or truncated files: about 1.99 s of 16-bit
    // samples come to some 87,800 bytes.
    ASSERT_GT(shortened.file.size(), 80000u);
    EXPECT_EQ(shortened.file, stretched.file);
}

}  // namespace
