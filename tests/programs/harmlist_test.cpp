// SPDX-License-Identifier: GPL-3.0-or-later
// harmlist end to end: the two listings and their line breaks.
#include <gtest/gtest.h>

#include "tests/support/bytes.h"
#include "tests/support/harmonic_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {
// Runs harmlist on small generated analysis files, feeding the answers to its two questions
// through standard input: first the number of harmonics, then the kind of data. The questions are
// expected on standard error, which leaves standard output to the listing alone, so each stream
// can be compared exactly. The expected numbers follow from the pair functions that fill the
// files.
const char *kAsk4 = "How many harmonics do you want to read in (4 max, default)? ";
const char *kAskMode = "Do you wish amplitude(a) or frequency(f, default) data? ";
}  // namespace

TEST(HarmlistProgram, UsageWithoutArgument)
{
    const RunResult r = runProgram("harmlist", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stdoutText, "");
    EXPECT_EQ(r.stderrText, "Usage: " + programPath("harmlist") + " anfile.an > ascii.data\n");
}

TEST(HarmlistProgram, AmplitudesPrintTimeThenTruncatedValues)
{
    TempDir dir;
    // The 0.9 per frame tells truncation from rounding: harmonic 2 is 200.9 in frame 1 and 201.8
    // in frame 2, printed as 200 and 201.
    const auto pairAt = [](int frame, int h) { return FloatPairFields{float(100 * h) + 0.9f * float(frame), 0.0f}; };
    writeBytes(dir.file("in.an"), simpleFile(harmonicHeader("simple", 4, 3), pairAt));
    // An empty first answer takes the default, all 4 harmonics. "amplitudes please" selects
    // amplitudes just as "a" does.
    const struct { const char *answers; const char *out; } cases[] = {
        {"2\na\n", "0.0000  100  200 \n0.0100  100  200 \n0.0200  101  201 \n\n"},
        {"\namplitudes please\n", "0.0000  100  200  300  400 \n0.0100  100  200  300  400 \n0.0200  101  201  301  401 \n\n"},
        {"0\na\n", "0.0000 \n0.0100 \n0.0200 \n\n"},  // no harmonics: only the times
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answers);
        const RunResult r = runProgram("harmlist", {dir.file("in.an")}, c.answers);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.stdoutText, c.out);
        EXPECT_EQ(r.stderrText, std::string(kAsk4) + kAskMode);
    }
}

TEST(HarmlistProgram, FrequenciesBreakLinesByTensOrEightsFromOneKilohertz)
{
    TempDir dir;
    // Every harmonic of frame j deviates by 0.125 × j × h Hz: the estimate is f0 + 0.125 × j.
    const auto pairAt = [](int frame, int h) { return FloatPairFields{1.0f, 0.125f * float(frame * h)}; };
    // Twelve frames overflow one line in either layout: 10 + 2 values for the low file, 8 + 4 for
    // the high one.
    HeaderFields low = harmonicHeader("simple", 3, 12);
    HeaderFields high = low;
    // Exactly 1000 Hz already gets the eight-value lines, so the limit belongs to the upper range.
    high.fundamental = 1000.0f;
    writeBytes(dir.file("low.an"), simpleFile(low, pairAt));
    writeBytes(dir.file("high.an"), simpleFile(high, pairAt));
    const struct { const char *file; const char *out; } cases[] = {
        {"low.an", "440.000 440.125 440.250 440.375 440.500 440.625 440.750 440.875 441.000 441.125 \n"
                   "441.250 441.375 \n"},
        {"high.an", "1000.000 1000.125 1000.250 1000.375 1000.500 1000.625 1000.750 1000.875 \n"
                    "1001.000 1001.125 1001.250 1001.375 \n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult r = runProgram("harmlist", {dir.file(c.file)}, "\nf\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.stdoutText, c.out);
    }
    // Exactly ten frames: the tenth value ends its line and the final newline adds an empty one.
    writeBytes(dir.file("ten.an"), simpleFile(harmonicHeader("simple", 1, 10), pairAt));
    // Both answers are empty: all harmonics, and frequency as the default kind of data.
    const RunResult ten = runProgram("harmlist", {dir.file("ten.an")}, "\n\n");
    EXPECT_EQ(ten.stdoutText, "440.000 440.125 440.250 440.375 440.500 440.625 440.750 440.875 441.000 441.125 \n\n");
}

TEST(HarmlistProgram, FailuresEndWithStatusOne)
{
    TempDir dir;
    // A missing file is reported before any question is asked, so the message is all of standard
    // error.
    const RunResult missing = runProgram("harmlist", {dir.file("none.an")}, "");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.stderrText, "file " + dir.file("none.an") + " isn't available; try another\n");

    // The pairs can all be zero, since the run ends before any value is listed.
    writeBytes(dir.file("in.an"), simpleFile(harmonicHeader("simple", 4, 3), [](int, int) { return FloatPairFields{}; }));
    // 9 is more than the file's 4 harmonics, so the question is asked again. The input has no
    // second line, and the run ends with an error instead of falling back to the default.
    const RunResult ended = runProgram("harmlist", {dir.file("in.an")}, "9\n");
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.stderrText, std::string(kAsk4) + "only 4 harmonics available\n" + kAsk4 + "No answer: standard input ended\n");
}
