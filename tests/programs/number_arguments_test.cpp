// SPDX-License-Identifier: GPL-3.0-or-later
// Command-line values that are no number at all. Where the program would read one as 0 and go on
// (0 passes its checks), it is refused by name before anything is written; where 0 already fails a
// check, that check's own message stays; a value with a leading number still counts as that number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/trackplot/plot_test_support.h"

namespace {

struct Row {
    const char *program;
    std::vector<std::string> args;  // "@" stands for the test's partial-track file
    int status;
    std::string stderrText;  // exact
    std::string stdoutEnd;   // what standard output ends with
};

}  // namespace

TEST(NumberArguments, TextThatIsNoNumberIsRefusedByNameOrByItsOwnCheck)
{
    const Row rows[] = {
        // Refused by name.
        {"notecut", {"-tabc", "in.wav"}, 1, "notecut: -t \"abc\" is not a number\n", ""},
        {"notecut", {"-t", "in.wav"}, 1, "notecut: -t \"\" is not a number\n", ""},
        {"trackex", {"100", "head", "in.wav", "out.mq", "loud"}, 1, "trackex: threshold \"loud\" is not a number\n",
         "WIN32 port v1.0 ZEB January 2000\n"},
        {"reharm", {"@", "out.an", "100", "1000", "loud", "0.05", "100", "10"}, 1,
         "reharm: thresh \"loud\" is not a number\n", ""},
        {"trackosc2", {"@", "out.wav", "1", "1", "1", "fast"}, 1, "trackosc2: sr \"fast\" is not a number\n", ""},
        {"tracklist", {"@", "first"}, 1, "tracklist: start frame \"first\" is not a number\n", ""},
        {"trackview", {"@", "100", "2000", "0.05", "2", "yes"}, 1, "trackview: 3D-flag \"yes\" is not a number\n",
         "plot dur = 0.050000\n"},
        {"trackview", {"@", "100", "2000", "0.05", "2", "0", "0", "0", "most"}, 1,
         "trackview: maxamp \"most\" is not a number\n", "plot dur = 0.050000\n"},
        {"trackscape", {"@", "low", "2000", "3000", "0.05", "1"}, 1, "trackscape: minf \"low\" is not a number\n",
         "\n"},
        {"trackscape", {"@", "100", "2000", "3000", "0.05", "1", "1", "later"}, 1,
         "trackscape: start time \"later\" is not a number\n", "\n"},
        {"trackchart", {"@", "100", "2000", "0.05", "on"}, 1, "trackchart: markflag \"on\" is not a number\n", " "},
        // Refused by the value's own check, as before.
        {"notecut", {"-dabc", "in.wav"}, 1, "", "Error: -d parameter must be positive\n"},
        {"reharm", {"@", "out.an", "abc", "1000", "-20", "0.05", "100", "10"}, 1, "",
         "reharm: error: frmin must be positive\n"},
        {"trackview", {"@", "100", "2000", "0.05", "two"}, 1, "", "Error: bad value 0 for plot-type.\n"},
        // A leading number is a number: the run goes on to its next step.
        {"notecut", {"-t50x", "missing.wav"}, 1, "", "Can not read input file missing.wav\n"},
    };
    for (const Row &r : rows) {
        TempDir dir;
        const std::string track = writeTrackFile(dir, "tone.mq", harmonicTone(20, 220, 3));
        std::vector<std::string> args;
        std::string shown = r.program;
        for (const std::string &a : r.args) {
            args.push_back(a == "@" ? track : a);
            shown += " " + a;
        }
        SCOPED_TRACE(shown);
        const RunResult result = runProgram(r.program, args, plotRun(dir, "q\n"));
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.stderrText, r.stderrText);
        const std::string &out = result.stdoutText;
        EXPECT_TRUE(out.size() >= r.stdoutEnd.size() && out.compare(out.size() - r.stdoutEnd.size(), std::string::npos,
                                                                    r.stdoutEnd) == 0)
            << out;
        // Nothing was made: the folder holds the partial-track file only.
        EXPECT_EQ(dir.names(), std::vector<std::string>{"tone.mq"});
    }
}
