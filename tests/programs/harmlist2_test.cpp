// SPDX-License-Identifier: GPL-3.0-or-later
// harmlist2 end to end: the resampled lists, their breaks and the argument checks.
#include <gtest/gtest.h>

#include "tests/support/bytes.h"
#include "tests/support/harmonic_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {
// Runs harmlist2 on small analysis files built in a temporary directory and compares status,
// standard output and standard error exactly. The banner opens the standard error text of refused
// and successful runs alike, so the expectations put it in front. The listing tests use amplitudes
// that name their frame, or whose midpoints are easily worked out, so a value taken from the wrong
// place shows in the printed number.
const std::string kBanner = "HARMLIST2: print harmonic values per harmonic to required resolution.\n"
                            "WIN32 Port v1.0 ZEB January 2000\n";

// Amplitude 10 × frame + harmonic, so each value names its frame.
FloatPairFields countingPair(int frame, int h) { return {float(10 * frame + h), 0.0f}; }
}  // namespace

TEST(Harmlist2Program, UsageAndArgumentChecks)
{
    // Three arguments, with nhars left out, are too few: the usage goes to standard error and the
    // status is 1.
    const RunResult usage = runProgram("harmlist2", {"a.an", "0.01", "0.1"});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.stderrText, kBanner + "Usage: " + programPath("harmlist2") + " anfile.an dt tmax nhars > ascii.data\n"
                                "    dt  = time increment\n\t   tmax = print values up to tmax seconds into file\n"
                                "    nhars = number of harmonic to write.\n");
    // "step" holds no number and is refused with the same message as 0. The test creates no a.an,
    // so these messages also need the values to be checked before the file is opened.
    const struct { std::vector<std::string> args; const char *err; } cases[] = {
        {{"a.an", "0", "0.1", "2"}, "Error: dts cannot be negative.\n"},
        {{"a.an", "step", "0.1", "2"}, "Error: dts cannot be negative.\n"},
        {{"a.an", "0.01", "-1", "2"}, "Error: tmax cannot be negative.\n"},
        {{"a.an", "0.01", "0.1", "0"}, "Error: nhar cannot be negative.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.err);
        const RunResult r = runProgram("harmlist2", c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.stdoutText, "");
        EXPECT_EQ(r.stderrText, kBanner + c.err);
    }
    // All three values are valid here, so the run gets as far as opening the file.
    const RunResult missing = runProgram("harmlist2", {"/nonexistent/a.an", "0.01", "0.1", "2"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.stderrText, kBanner + "file /nonexistent/a.an not available\n");
}

TEST(Harmlist2Program, ListsAreSeparatedByEmptyLinesAndEndAtTheSecondToLastFrame)
{
    TempDir dir;
    writeBytes(dir.file("long.an"), simpleFile(harmonicHeader("simple", 3, 12), countingPair));
    writeBytes(dir.file("short.an"), simpleFile(harmonicHeader("simple", 3, 5), countingPair));
    // A step of 0.01 moves one frame on. Twelve frames would allow eleven values, so in the long
    // file tmax ends the list: ten values, from 0 to 0.09. A list of ten is followed by an empty
    // line, a list of four by its line end alone, and one more newline closes the output.
    const struct { const char *file; const char *nhars; std::string out; std::string err; } cases[] = {
        {"long.an", "2",
         "   1   11   21   31   41   51   61   71   81   91 \n\n"
         "   2   12   22   32   42   52   62   72   82   92 \n\n\n", ""},
        // Five frames: frame j + 1 must exist, so each list stops after four values.
        {"short.an", "2", "   1   11   21   31 \n   2   12   22   32 \n\n", ""},
        {"short.an", "7", "   1   11   21   31 \n   2   12   22   32 \n   3   13   23   33 \n\n",
         "Only 3 harmonics available\nNumber of harmonics reduced to 3\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.nhars);
        const RunResult r = runProgram("harmlist2", {dir.file(c.file), "0.01", "0.1", c.nhars});
        // Asking for 7 harmonics of 3 is no failure: the count is reduced with a notice and the
        // status stays 0.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.stdoutText, c.out);
        EXPECT_EQ(r.stderrText, kBanner + c.err);
    }
}

TEST(Harmlist2Program, ValuesBetweenFramesAreInterpolated)
{
    TempDir dir;
    const float amplitudes[] = {0.0f, 101.0f, 301.0f};
    writeBytes(dir.file("in.an"),
               simpleFile(harmonicHeader("simple", 1, 3), [&](int frame, int) { return FloatPairFields{amplitudes[frame], 0.0f}; }));
    // The step is half a frame: 0, then 50.5 printed as 50, then 101, then 201 midway between 101
    // and 301.
    const RunResult r = runProgram("harmlist2", {dir.file("in.an"), "0.005", "0.02", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdoutText, "   0   50  101  201 \n\n");
}
