// SPDX-License-Identifier: GPL-3.0-or-later
// harmosc2 end to end: the three stretched segments and the parameter checks.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/bytes.h"
#include "tests/support/run_program.h"
#include "tests/synth/tone_analysis.h"

namespace {

const std::string kBanner = "HARMOSC2: Three-segment time-varying additive synthesis of VESKA analysis files\n"
                            "WIN32 port v1.0 ZEB January 2000\n\n";

std::string usageText(const std::string &redirectIndent)
{
    const std::string p = programPath("harmosc2");
    return "Usage:\n" + p + " [-f][-i][-x] anfile synfile [sr f1 nhar ampfac tfac1 t1 tfac2 t2 tfac3]\n\n" +
           "     where '-f' means write 32bit floating-point samples (wav, snd formats)\n"
           "           '-x' means exchange byte order for '.fp' or '.sh' files.\n"
           "           '-i' means enter other parameters interactively.\n"
           "OR:  " + p + " [-x] -i anfile synfile < datfile.txt\n" + redirectIndent +
           "(to redirect parameter list from text file)\n"
           "sr     :  output sample rate\nf1     :  fundamental frequency\nnhar   :  number of harmonics\n"
           "ampfac :  amplitude scale factor\ntfac1  :  stretch factor for first segment (0 to t1)\n"
           "t1     :\t time of end of first segment (attack)\ntfac2  :  stretch factor for second segment (t1 to t2)\n"
           "t2     :\t time of end of second segment (sustain)\n"
           "tfac3  :\t stretch factor for  final (decay) segment (t2 to end)\n";
}

bool endsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One second of analysis: 100 frames of 0.01 s at 22050 Hz, one harmonic of 441 Hz.
ToneAnalysis secondOfTone()
{
    ToneAnalysis tone;
    tone.harmonics = 1;
    tone.frames = 100;
    tone.fundamental = 441.0f;
    return tone;
}

size_t rawSamples(const ToneRun &r) { return r.file.size() / 2; }

TEST(Harmosc2Program, UsageTextsEndWithStatusOne)
{
    const RunResult bare = runProgram("harmosc2", {"one"});
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.stdoutText, kBanner + usageText(std::string(16, ' ')));
    const RunResult flagsOnly = runProgram("harmosc2", {"-x", "one"});
    EXPECT_EQ(flagsOnly.status, 1);
    EXPECT_EQ(flagsOnly.stdoutText, kBanner + usageText(std::string(15, ' ')));
}

TEST(Harmosc2Program, ChecksParametersInOrder)
{
    const std::vector<std::string> good = {"22050", "441", "1", "1", "1", "0.3", "1", "0.6", "1"};
    const char *messages[] = {
        "Error: sample rate (sr) must be positive!\n",
        "Error: fundamental frequency (f1) must be positive!\n",
        "Error: harmonic count (nhar) must be positive!\n",
        "Error: amplitude scale factor(ampfac) must be positive!\n",
        "Error: segment 1 stretch factor (tfac1) must be positive!\n",
        "Error: segment 1 end-time (t1) must be positive!\n",
        "Error: segment 2 stretch factor (tfac2) must be positive!\n",
        "Error: segment 2 end-time (t2) must be positive!\n",
        "Error: segment 3 stretch factor (tfac3) must be positive!\n",
    };
    // Parameter i and every one after it fail; the first of them is reported.
    for (size_t i = 0; i < good.size(); ++i) {
        SCOPED_TRACE(messages[i]);
        std::vector<std::string> params = good;
        for (size_t j = i; j < params.size(); ++j) params[j] = j % 2 ? "0" : "-1";
        const ToneRun r = runOnTone("harmosc2", secondOfTone(), {}, "out.sh", params);
        EXPECT_EQ(r.run.status, 1);
        EXPECT_TRUE(endsWith(r.run.stdoutText, messages[i])) << r.run.stdoutText;
    }

    const ToneRun few = runOnTone("harmosc2", secondOfTone(), {}, "out.sh", {"22050", "441", "1"});
    EXPECT_EQ(few.run.status, 1);
    EXPECT_TRUE(endsWith(few.run.stdoutText,
                         "\nInsufficient arguments.\nUsage: " + programPath("harmosc2") +
                             " [-f][-i][-x] anfile synfile [sr f1 nhar ampfac tfac1 t1 tfac2 t2 tfac3]\n\n"));
    const ToneRun shortLine = runOnTone("harmosc2", secondOfTone(), {"-i"}, "out.sh", {}, "22050 441 1 1 1 0.3 1 0.6\n");
    EXPECT_EQ(shortLine.run.status, 1);
    EXPECT_TRUE(endsWith(shortLine.run.stdoutText,
                         "\nGive SR, f1, nhar, ampfac, tfac1, t1, tfac2, t2, tfac3\nError: all vaues are required\n"));
}

TEST(Harmosc2Program, StretchesEachSegmentByItsOwnFactor)
{
    const ToneRun plain =
        runOnTone("harmosc2", secondOfTone(), {}, "out.sh", {"22050", "441", "1", "1", "1", "0.3", "1", "0.6", "1"});
    ASSERT_EQ(plain.run.status, 0) << plain.run.stdoutText;
    EXPECT_NE(plain.run.stdoutText.find("\nSR=22050, f1= 441.0, nhar= 1, ampfac=1.000\n\n"
                                        "         for segment 1: start time = 0.000, time scale = 1.000000\n"
                                        "         for segment 2: start time = 0.300, time scale = 1.000000\n"
                                        "         for segment 3: start time = 0.600, time scale = 1.000000\n"
                                        "\nBegin synthesis:\n"
                                        "\nFor synthesis: sample rate is 22050, fundamental frequency is 441.0\n"
                                        "               number of harmonics is 1, amplitude scale factor is 1.000\n"
                                        "\nTime in input file:\n<begin segment 1>  0.00  0.10  0.20  0.30  \n"
                                        "<begin segment 2>  0.40  0.50  0.60  \n<begin segment 3>  0.70  "),
              std::string::npos)
        << plain.run.stdoutText;
    // Segments start on their boundaries: 0.3 s + 0.3 s + 0.39 s (the frames run out at 0.99 s). A
    // boundary on a sample's time is played at the end of one segment and again at the start of the
    // next; its time shows in the earlier one.
    EXPECT_NEAR(double(rawSamples(plain)), 0.99 * 22050, 4.0);

    const ToneRun slowSustain =
        runOnTone("harmosc2", secondOfTone(), {}, "out.sh", {"22050", "441", "1", "1", "1", "0.3", "3", "0.6", "1"});
    ASSERT_EQ(slowSustain.run.status, 0);
    EXPECT_NEAR(double(rawSamples(slowSustain)), (0.3 + 3 * 0.3 + 0.39) * 22050, 4.0);
    // Attack as analysed; the sustain's samples are three times as many.
    EXPECT_EQ(Bytes(slowSustain.file.begin(), slowSustain.file.begin() + 6000),
              Bytes(plain.file.begin(), plain.file.begin() + 6000));
}

TEST(Harmosc2Program, SegmentsOutsideTheirRangeProduceNothing)
{
    // t1 > t2: segment 2 is empty, segment 3 starts at t2 all the same.
    const ToneRun crossed =
        runOnTone("harmosc2", secondOfTone(), {}, "out.sh", {"22050", "441", "1", "1", "1", "0.6", "1", "0.3", "1"});
    ASSERT_EQ(crossed.run.status, 0);
    EXPECT_NE(crossed.run.stdoutText.find("<begin segment 2>  \n<begin segment 3>  0.30  "), std::string::npos)
        << crossed.run.stdoutText;
    EXPECT_NEAR(double(rawSamples(crossed)), (0.6 + 0.69) * 22050, 4.0);

    // t2 past the end: segment 2 stops when the frames run out, segment 3 starts past them.
    const ToneRun late =
        runOnTone("harmosc2", secondOfTone(), {}, "out.sh", {"22050", "441", "1", "1", "1", "0.3", "1", "1.5", "1"});
    ASSERT_EQ(late.run.status, 0);
    EXPECT_NE(late.run.stdoutText.find("0.90  \n<begin segment 3>  \n\nSynthesis of file"), std::string::npos)
        << late.run.stdoutText;
    EXPECT_NEAR(double(rawSamples(late)), 0.99 * 22050, 4.0);
}

TEST(Harmosc2Program, AStretchThatNeverEndsIsRefusedBeforeTheFirstSample)
{
    // Stretched ten trillion times, segment 2 alone would last 3e12 s (and its step would be lost
    // even in the double time at 0.3 s).
    const ToneRun r =
        runOnTone("harmosc2", secondOfTone(), {}, "out.wav", {"22050", "441", "1", "1", "1", "0.3", "1e13", "0.6", "1"});
    EXPECT_EQ(r.run.status, 1);
    EXPECT_TRUE(endsWith(r.run.stdoutText, "\nError: a synthesis of 3e+12 seconds is more than the output file can hold\n"))
        << r.run.stdoutText;
    // An output the run could not complete is not published.
    EXPECT_TRUE(r.file.empty());
}

}  // namespace
