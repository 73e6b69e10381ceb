// SPDX-License-Identifier: GPL-3.0-or-later
// Command-line values that are no number at all. Where the program would read one as 0 and go on
// (0 passes its checks), it is refused by name before anything is written; where 0 already fails a
// check, that check's own message stays; a value with a leading number still counts as that number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/harmonic_fixtures.h"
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

// Numbers that never end or do not fit: infinities, NaN, values beyond a float's or an int's range,
// and lengths the output could not hold. Each is refused with the program's message before anything
// is written, never read as 0, as a saturated count or as a run that fills the disk.
TEST(NumberArguments, EndlessAndOutOfRangeNumbersAreRefused)
{
    const struct {
        const char *program;
        std::vector<std::string> args;  // "@": a partial-track file, "#": a harmonic analysis
        std::string said;               // found in standard output or error
    } rows[] = {
        {"trackex", {"100", "#", "in.wav", "out.mq", "inf"}, "trackex: threshold \"inf\" is out of range\n"},
        {"trackex", {"100", "#", "in.wav", "out.mq", "-1e39"}, "trackex: threshold \"-1e39\" is out of range\n"},
        {"trackex", {"1e999", "#", "in.wav", "out.mq", "-60"}, "trackex: fmin \"1e999\" is out of range\n"},
        {"reharm", {"@", "out.an", "100", "inf", "1", "0.05", "100", "10"}, "reharm: frmax \"inf\" is out of range\n"},
        {"reharm", {"@", "out.an", "100", "1000", "1", "0.05", "100", "2147483648"},
         "reharm: nhar \"2147483648\" is out of range\n"},
        {"trackosc2", {"@", "out.wav", "1", "1e39"}, "trackosc2: timefac2 \"1e39\" is out of range\n"},
        {"trackosc2", {"@", "out.wav", "1", "1", "1", "inf"}, "trackosc2: sr \"inf\" is out of range\n"},
        // 20 frames at half a million times their length: more float samples than a WAVE file holds.
        {"trackosc2", {"-f", "@", "out.wav", "5e5", "5e5"}, "more than the output file can hold\n"},
        {"tracklist", {"@", "2147483648"}, "tracklist: start frame \"2147483648\" is out of range\n"},
        {"notecut", {"-t2147483648", "in.wav"}, "notecut: -t \"2147483648\" is out of range\n"},
        {"notecut", {"-dinf", "in.wav"}, "notecut: -d \"inf\" is out of range\n"},
        {"harmlist2", {"#", "nan", "0.5", "3"}, "harmlist2: dt \"nan\" is out of range\n"},
        {"harmlist2", {"#", "0.01", "inf", "3"}, "harmlist2: tmax \"inf\" is out of range\n"},
        {"harmlist2", {"#", "0.01", "0.5", "-2147483649"}, "harmlist2: nhars \"-2147483649\" is out of range\n"},
        {"harmlist2", {"#", "1e-308", "0.5", "3"}, "Error: dt is too small: more than 1000 values for each frame of the file.\n"},
        {"trackview", {"@", "2147483648", "2000", "0.05", "2"}, "trackview: minf \"2147483648\" is out of range\n"},
        {"trackview", {"@", "100", "2000", "inf", "2"}, "trackview: dur \"inf\" is out of range\n"},
        {"trackview", {"@", "100", "2000", "0.05", "2", "0", "inf"}, "trackview: start-time \"inf\" is out of range\n"},
        {"trackscape", {"@", "100", "2000", "inf", "0.05", "1"}, "trackscape: maxamp \"inf\" is out of range\n"},
        {"trackchart", {"@", "100", "2000", "0.05", "4294967297"}, "trackchart: markflag \"4294967297\" is out of range\n"},
        {"harmosc1", {"#", "out.wav", "22050", "220", "4", "1", "inf"}, "Error: duration (dur) is out of range!\n"},
        {"harmosc1", {"#", "out.wav", "22050", "220", "4", "1", "1e308"}, "Error: duration (dur) is out of range!\n"},
        {"harmosc1", {"#", "out.wav", "22050", "220", "2147483648", "1", "1"}, "Error: harmonic count (nhar) is out of range!\n"},
        {"harmosc1", {"#", "out.wav", "22050", "220", "4", "1", "1e20"},
         "Error: a synthesis of 1e+20 seconds is more than the output file can hold\n"},
        {"harmosc1", {"#", "out.wav", "22050", "220", "4", "1", "2147483648"},
         "Error: a synthesis of 2.14748e+09 seconds is more than the output file can hold\n"},
        // Raw samples have no header to overflow; they are held to the same size.
        {"harmosc1", {"#", "out.sh", "22050", "220", "4", "1", "200000"},
         "Error: a synthesis of 200000 seconds is more than the output file can hold\n"},
        {"harmosc2", {"#", "out.wav", "22050", "220", "4", "1", "1", "0.01", "2147483648", "0.03", "1"},
         "more than the output file can hold\n"},
        {"harmosc3", {"#", "out.fp", "22050", "220", "4", "1", "0.01", "0.03", "nan"}, "Error: dur must be positive!\n"},
    };
    for (const auto &r : rows) {
        TempDir dir;
        const std::string track = writeTrackFile(dir, "tone.mq", harmonicTone(20, 220, 3));
        writeBytes(dir.file("tone.an"), simpleFile(harmonicHeader("simple", 4, 6), [](int, int h) { return FloatPairFields{100.0f * float(h), 0}; }));
        std::vector<std::string> args;
        std::string shown = r.program;
        for (const std::string &a : r.args) {
            args.push_back(a == "@" ? track : a == "#" ? dir.file("tone.an") : a);
            shown += " " + a;
        }
        SCOPED_TRACE(shown);
        const RunResult result = runProgram(r.program, args, plotRun(dir, "q\n"));
        EXPECT_EQ(result.status, 1);
        EXPECT_NE((result.stdoutText + result.stderrText).find(r.said), std::string::npos) << result.stdoutText << result.stderrText;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"tone.an", "tone.mq"}));
    }
}
