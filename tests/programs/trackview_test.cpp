// SPDX-License-Identifier: GPL-3.0-or-later
// trackview end to end: start-up checks and dialogue, the command loop, and the pages it draws.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/trackplot/plot_test_support.h"

namespace {

// Runs trackview as a separate program, with scripted standard input, and checks its exit status,
// its printed dialogue and the eps pages it leaves behind. Each test makes its own temporary
// directory, writes the track files it needs there and hands the directory and the typed answers
// to plotRun, whose options runProgram then takes. The constants and helpers below hold the texts
// several tests share, so a changed message in the program has to be changed here as well. Where a
// directory serves several runs, its pages add up, and the expected counts depend on the order of
// those runs.
const std::string kBanner =
    "TRACKVIEW: display .mq format VESKA analysis files with 2D and 3D graphics.\nWIN32 port v1.0 ZEB January 2000\n\n";

// The text is compared byte for byte, so spelling, spaces and line breaks have to stand exactly as
// the program prints them. It is a function because the path of the program is part of the text
// and comes from programPath.
std::string usageText()
{
    return "Usage: " + programPath("trackview") +
           " file.mq minf maxf dur  \n  [plot-type] [3D_flag] [start_time] [minamp] [maxamp]\n"
           "Required paramters (if not in comamnd line, will be asked for interactively):\n"
           "     file.mq = input .mq format VESKA analysis file\n     minf    = minimum frequency to plot\n"
           "     maxf    = maximum frequency to plot\n     dur     = duration to plot.\n"
           "Optional extra parameters:\n    plot-type  = choose 2D plot (2)or 3D plot (3)\n"
           "    3D-flag    = use 3D projection dots (1 or 0)\n"
           "    start-time = set start time in file for plot (secs)\n"
           "    minamp     = amplitude threshold for plot (range 0 to 32767)\n"
           "    maxamp     = maximum amplitude to plot (range 0 to 32767)\n";
}

// The header report of a 60-frame 44.1 kHz file from the fixtures.
const std::string kReport =
    "\nheader data read in\nInstrument is a instrument\nComments: test file\nAnalysis format is: MQ\n"
    "Sample rate is 44100.000000\nNo. analysis frames is: 61\nDuration of each frame is 0.0029 sec\n"
    "Total duration is: 0.1741 sec\n\n";

// It has no line break at its end, so in the expected output the reply to a command follows it on
// the same line. The typed commands come from standard input and are not echoed, so they do not
// appear there.
const std::string kPrompt = "Give command (h for help): ";
// This goes to standard error, so it is compared with stderrText and is missing from the expected
// standard output.
const std::string kNotice = "\nYou will need to delete the s_ketchXXX temporary files\n";

// Gives the length of a file of that many 128-sample frames at 44.1 kHz, printed the way the
// message under test prints it. For 60 frames it is 60 * 128 / 44100 s, which "%.3f" turns into
// 0.174 and "%f" into 0.174150. The product is kept in float and widened only for snprintf, so the
// digits carry single-precision rounding.
std::string fileDurationText(int frames, const char *format)
{
    const float duration = float(frames) * (128.0f / 44100.0f);
    char text[64];
    snprintf(text, sizeof text, format, double(duration));
    return text;
}

}  // namespace

TEST(TrackviewProgram, WithoutArgumentsShowsUsageAndAnEmptyNameEnds)
{
    TempDir dir;
    // The single line break is an empty answer to the file name question, which ends the program
    // with status 1 before it draws a page.
    const RunResult r = runProgram("trackview", {}, plotRun(dir, "\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stdoutText, kBanner + usageText() + "Enter filename (press <Enter> to exit) : ");
    EXPECT_TRUE(epsPagePaths(dir).empty());
}

TEST(TrackviewProgram, AsksForWhatTheArgumentsLeaveOutUntilTheAnswersAreGood)
{
    TempDir dir;
    writeTrackFile(dir, "tone.mq", harmonicTone(60, 220, 4));
    // Bad answers come just before good ones: one frequency before two, duration -1 before 0.05,
    // plot type 4 before 3, and amplitude 0.5 before 300. That is why each of these four questions
    // stands twice in the expected output, while the file name is asked for once. There is no "q"
    // at the end, so the command loop finishes when the input does, still with status 0.
    const std::string answers = "tone.mq\n100\n100 2000\n-1\n0.05\n4\n3\n0.5\n300\n";
    const RunResult r = runProgram("trackview", {}, plotRun(dir, answers));
    EXPECT_EQ(r.status, 0);
    const std::string frequencies = "\nEnter minimum and maximum frequencies to plot: ";
    const std::string duration = "\nEnter duration (in sec) to plot ( " + fileDurationText(60, "%.3f") + " max,default): ";
    const std::string type = "\n2D or 3D plot (respond '2' or '3')? ";
    const std::string amplitude = "\nEnter max amplitude: ";
    // The whole output is compared, which also fixes the order: questions first, then the header
    // report, then the drawing. The line about writing eps files comes twice before the first
    // prompt, although only one page is left.
    EXPECT_EQ(r.stdoutText, kBanner + usageText() + "Enter filename (press <Enter> to exit) : " + frequencies +
                                "Error; two values required.\n" + frequencies + duration + duration + type + type +
                                amplitude + amplitude + kReport + "Writing eps files to " + dir.path + "\n" +
                                "Writing eps files to " + dir.path + "\n" + kPrompt);
    EXPECT_EQ(r.stderrText, kNotice);
    EXPECT_EQ(renderedPages(dir).size(), 1u);
}

TEST(TrackviewProgram, ArgumentsAreCheckedInOrderWithTheirMessages)
{
    TempDir dir;
    const std::string tone = writeTrackFile(dir, "tone.mq", harmonicTone(60, 220, 4));
    // Each row gives acceptable values up to the argument it is about, so the earlier checks pass
    // and the last message printed belongs to that argument. "tone.MQ" shows that the ending is
    // matched by case, and "two" shows that a word is read as the number 0. The value 32768 is one
    // above the largest amplitude allowed.
    const struct { std::vector<std::string> args; std::string message; } cases[] = {
        {{"ab"}, "Impossible filename!\n"},
        {{"tone.MQ"}, "Error: must be a .mq format file.\n"},
        {{".mq"}, "\ncan't open file .mq\n\n"},  // passes both name checks
        {{tone, "0", "1000", "0"}, "Error: duration must be positive!\n"},
        {{tone, "0", "1000", "-2"}, "Error: duration must be positive!\n"},
        {{tone, "0", "1000", "0.1", "4"}, "Error: bad value 4 for plot-type.\n"},
        {{tone, "0", "1000", "0.1", "two"}, "Error: bad value 0 for plot-type.\n"},
        {{tone, "0", "1000", "0.1", "2", "2"}, "Error: bad value for 3d-flag; must be 0 or 1.\n"},
        {{tone, "0", "1000", "0.1", "2", "0", "-1"}, "Error: start-time cannot be negative\n"},
        {{tone, "0", "1000", "0.1", "2", "0", "0", "-1"}, "Error: minamp cannot be negative.\n"},
        {{tone, "0", "1000", "0.1", "2", "0", "0", "40000"}, "Error: minamp 40000.0 out of range. Maximum is 32767\n"},
        {{tone, "0", "1000", "0.1", "3", "0", "0", "1", "-1"}, "Error: maxamp cannot be negative.\n"},
        {{tone, "0", "1000", "0.1", "3", "0", "0", "1", "32768"}, "Error: maxamp 32768.0 out of range. Maximum is 32767\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // The "q" is there for a run that gets past the checks by mistake: it would then leave the
        // command loop with status 0 and fail the status check below, instead of stopping for want
        // of input.
        const RunResult r = runProgram("trackview", c.args, plotRun(dir, "q\n"));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(endsWith(r.stdoutText, c.message)) << r.stdoutText;
    }
    // All the rows share one directory, so this one check covers every run above.
    EXPECT_TRUE(epsPagePaths(dir).empty());
}

// A file with lead frames (trackex -s) shows them from negative start times, down to its first frame.
TEST(TrackviewProgram, LeadFramesAreShownFromNegativeTimes)
{
    TempDir dir;
    HeaderFields header = trackHeaderFields(44100, 1024, 60);
    header.harmonic_count = 8;  // frame 0 stands 8 frame periods (23.2 ms) before time 0
    writeBytes(dir.file("lead.mq"), trackFileBytes(header, harmonicTone(60, 220, 4)));
    const std::string lead = dir.file("lead.mq");
    // A start of -0.02 s lies inside the 23.2 ms of lead and is accepted. The next run asks for
    // -0.03 s, which is 6.8 ms before the first frame, and gets the message that a negative time
    // gets in a file without lead frames.
    EXPECT_EQ(runProgram("trackview", {lead, "0", "1000", "0.1", "2", "0", "-0.02"}, plotRun(dir, "q\n")).status, 0);
    const RunResult early = runProgram("trackview", {lead, "0", "1000", "0.1", "2", "0", "-0.03"}, plotRun(dir, "q\n"));
    EXPECT_EQ(early.status, 1);
    EXPECT_TRUE(endsWith(early.stdoutText, "Error: start-time cannot be negative\n")) << early.stdoutText;
}

TEST(TrackviewProgram, BadFrequencyArgumentsAreResetAndALongDurationIsCut)
{
    TempDir dir;
    const std::string tone = writeTrackFile(dir, "tone.mq", harmonicTone(60, 220, 4));
    RunOptions options = plotRun(dir, "q\n");
    // The assignment replaces whatever environment plotRun had put in the options, so any variable
    // this run needs has to be listed here.
    options.env = {{"VESKA_VIEWER", "true"}};
    options.unsetEnv = {"VESKA_TEMP"};
    // "-5" becomes 0, "word" becomes 22050, which is half the sample rate, and 99 s is cut to the
    // length of the file. None of these stops the program, unlike a duration of zero or less.
    const RunResult r = runProgram("trackview", {tone, "-5", "word", "99", "2"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdoutText, kBanner + "Invalid minumum frequency, resetting to 0\n" +
                                "Invalid maximum frequency, using default 22050\n" + "fmin = 0, fmax = 22050, " +
                                "plot dur = " + fileDurationText(60, "%f") + "\n" + kReport +
                                "VESKA_TEMP not defined - eps files written to current directory.\n" + kPrompt);
    const std::vector<EpsPage> pages = renderedPages(dir);
    ASSERT_EQ(pages.size(), 1u);
    // The whole file: 60 frame steps, so three time numbers, the last at 0.174 s.
    EXPECT_EQ(countTexts(pages[0], "O.174"), 1);
}

// A refused value is reported but kept, and "u" draws with it. The test follows this through the
// text and the pages of three pictures: the first one, one after refused angles and one after
// refused frames.
TEST(TrackviewProgram, CommandLoopHelpRefusalsAndValuesKeptForTheNextPicture)
{
    TempDir dir;
    const std::string tone = writeTrackFile(dir, "tone.mq", harmonicTone(120, 220, 4));
    // The lines after "A" and "n" are the values those commands ask for, not commands. The empty
    // line after "h" is read as a command of its own and gives "Unrecognized command".
    const std::string commands = "h\n\nA\n100 10\nu\nn\n100 50\nu\nq\n";
    const RunResult r = runProgram("trackview", {tone, "0", "2000", "0.05", "3"}, plotRun(dir, commands));
    EXPECT_EQ(r.status, 0);
    const std::string help =
        "**HELP**\n\n q or x     quit and exit program\n   2        2D plot   time, frequency\n"
        "   3        3D plot   time, frequency, amplitude\n   A        change display angles (3D only)\n"
        "   a        change amplitude axis (3D only)\n   d        choose projection trace dots (3D only)\n"
        " v or f     change frequency scale\n n or b     change frame axis\n   T        change time axis\n"
        "   t        change amplitude threshold\n   u        update display\n\n\nEnter choice:\n";
    const std::string page = "Writing eps files to " + dir.path + "\n";
    // Only the end of the output is compared, from the first picture onwards. Each command adds
    // its reply and then a new prompt, so a line read by the wrong question would shift everything
    // after it.
    const std::string loop = page + kPrompt + help + kPrompt + "Unrecognized command\n" + kPrompt +
                             "enter new angles (alpha beta): value for theta out of range. Must lie between 0 and 90.\n" +
                             kPrompt + page + kPrompt + "enter start frame and no. of frames: (max = 121)" +
                             "Error: end must be later than start!\n" + kPrompt + page + kPrompt;
    EXPECT_TRUE(endsWith(r.stdoutText, loop)) << r.stdoutText;

    const std::vector<EpsPage> pages = renderedPages(dir);
    // This has to stop the test when it fails, because the lines below index pages 0 to 2.
    ASSERT_EQ(pages.size(), 3u);
    // The refused alpha of 100 degrees is drawn by "u".
    EXPECT_NE(pages[1].lines.size(), 0u);
    EXPECT_NE(pages[0].text, pages[1].text);
    // So are the refused frames 100 and 50, labelled in frames: the time edge ends at frame 150 (its
    // start lies off the page at 100 degrees).
    EXPECT_EQ(countTexts(pages[2], "150"), 1);
    EXPECT_EQ(countTexts(pages[2], " Analysis Frames"), 0);
    EXPECT_EQ(countTexts(pages[2], "A"), 2);  // AMPLITUDE and Analysis Frames, one letter at a time
}

TEST(TrackviewProgram, CommandChecksAndTheirMessages)
{
    TempDir dir;
    const std::string tone = writeTrackFile(dir, "tone.mq", harmonicTone(60, 220, 4));
    // The last field tells whether the command was accepted. With 2 the new values were drawn at
    // once, without a "u"; with 1 only the first picture exists. For example, "T" with 0.01 and
    // 0.1 ends at 0.11 s, inside the 0.174 s of the file, and redraws, while a duration of 0.5 is
    // refused. An empty answer to "a" gives neither a message nor a picture. A bad first answer to
    // "d" ends the command before its second question.
    const struct { std::string commands; std::string shown; int pages; } cases[] = {
        {"A\n45 95\n", "enter new angles (alpha beta): value for beta out of range. Must lie between 0 and 90.\n", 1},
        {"A\n45 20\n", "enter new angles (alpha beta): ", 2},
        {"a\n0\n", "\nEnter new max amplitude: Error: amplitude value out of range\n", 1},
        {"a\n40000\n", "\nEnter new max amplitude: Error: amplitude value out of range\n", 1},
        {"a\n\n", "\nEnter new max amplitude: ", 1},
        {"t\n-1\n", "enter amplitude threshold: Error: threshold cannot be negative.\n", 1},
        {"T\n-1 0.1\n", "enter start time and duration (max dur = 0.174): Error; time cannot be negative.\n", 1},
        {"T\n0 0.5\n", "enter start time and duration (max dur = 0.174): Error: duration out of range.\n", 1},
        {"T\n0.01 0.1\n", "enter start time and duration (max dur = 0.174): ", 2},
        {"n\n0 10\n", "enter start frame and no. of frames: (max = 61)Error: starting point out of range\n", 1},
        {"b\n5 70\n", "enter start frame and no. of frames: (max = 61)Error: starting point out of range\n", 1},
        {"n\n5 20\n", "enter start frame and no. of frames: (max = 61)", 2},
        {"d\n2\n", "enter 1 for frequency trace, 0 for no trace: Error: value must be 0 or 1.\n", 1},
        {"d\n1\n3\n", "enter 1 for frequency trace, 0 for no trace: enter 1 for amplitude trace, 0 for no trace: "
                      "Error: value must be 0 or 1.\n", 1},
        {"d\n1\n1\n", "enter 1 for frequency trace, 0 for no trace: enter 1 for amplitude trace, 0 for no trace: ", 2},
        {"v\n-10 100\n", "enter frequency range (minf maxf): Error: frequency cannot be negative.\n", 1},
        {"f\n500 500\n", "enter frequency range (minf maxf): Error: upper limit must be greater than lower limit!\n", 1},
        {"f\n100 500\n", "enter frequency range (minf maxf): ", 2},
        {"2\n", "", 2},
        {"3\n1000\n", "\nEnter max amplitude: ", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.commands);
        // A fresh directory for each row keeps the page count to that row alone. The track file
        // stays in the outer directory and is read by all of them.
        TempDir pages;
        RunOptions options = plotRun(pages, c.commands + "q\n");
        // The run starts as a 3D plot with projection dots on, so that the commands the help marks
        // as 3D only can be tried.
        const RunResult r = runProgram("trackview", {tone, "0", "2000", "0.1", "3", "1"}, options);
        EXPECT_EQ(r.status, 0);
        const std::string page = c.pages == 2 ? "Writing eps files to " + pages.path + "\n" : "";
        // The expected text starts and ends with a prompt, so it shows both that nothing else was
        // printed for the command and that the loop goes on after a refusal.
        EXPECT_TRUE(endsWith(r.stdoutText, kPrompt + c.shown + page + kPrompt)) << r.stdoutText;
        EXPECT_EQ(renderedPages(pages).size(), size_t(c.pages));
    }
}

TEST(TrackviewProgram, ALinkPastTheNextFrameStopsWithItsMessage)
{
    TempDir dir;
    // The single peak of the first frame links to peak 3, but the second frame has only two peaks,
    // so there is nothing to match it with.
    const std::string file = writeTrackFile(dir, "bad.mq", {{{100, 300, 0, 3}}, {{100, 300, 0, 0}, {100, 400, 0, 0}}});
    const RunResult r = runProgram("trackview", {file, "0", "1000", "1", "2"}, plotRun(dir, "q\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(endsWith(r.stdoutText, "NULL current peak when matching to previous frame!\n")) << r.stdoutText;
}

TEST(TrackviewProgram, TheEndOfInputStopsARepeatedQuestionAndEndsTheCommandLoop)
{
    TempDir dir;
    const std::string tone = writeTrackFile(dir, "tone.mq", harmonicTone(60, 220, 4));
    // Only the file is named, so the frequencies are asked for. The one value "1" is refused, the
    // question is repeated, and the input ends there: an unanswered start-up question gives status
    // 1, whereas the end of input in the command loop gives 0.
    RunResult r = runProgram("trackview", {tone}, plotRun(dir, "1\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(endsWith(r.stdoutText, "Error; two values required.\n\nEnter minimum and maximum frequencies to plot: "
                                       "No answer: standard input ended\n"))
        << r.stdoutText;
    // "x" ends like "q"; so does the end of input.
    r = runProgram("trackview", {tone, "0", "2000", "0.1", "2"}, plotRun(dir, "x\nu\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stderrText, kNotice);
    EXPECT_EQ(renderedPages(dir).size(), 1u);
    r = runProgram("trackview", {tone, "0", "2000", "0.1", "2"}, plotRun(dir, "u\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stderrText, kNotice);
    // The count includes the page of the run before: one from there, then the first picture of
    // this run and the one drawn by "u".
    EXPECT_EQ(renderedPages(dir).size(), 3u);
}

TEST(TrackviewProgram, DamagedFilesEndThePictureWithoutHarm)
{
    TempDir dir;
    const std::vector<TrackFrameFields> tone = harmonicTone(20, 220, 3);
    Bytes good = trackFileBytes(trackHeaderFields(44100, 1024, 20), tone);
    // Finds where the frames begin by counting back from the end. Each of the 20 frames is a
    // 2-byte length and three records of 14 bytes, 44 bytes together, so the frames take the last
    // 880 bytes. The cuts below use the same 44, and a change to the number of partials would have
    // to be made in both places.
    const size_t firstFrame = good.size() - 20 * (2 + 3 * 14);
    // A frame cut short leaves the links before it pointing past its end: trackview stops there.
    const struct { const char *what; Bytes bytes; int status; } cases[] = {
        {"cut inside a record", prefix(good, good.size() - 20), 1},
        {"cut inside a frame length", prefix(good, firstFrame + 5 * 44 + 1), 0},
        {"negative frame length", concat(prefix(good, firstFrame + 5 * 44), trackFrameBytes(-3, {})), 0},
        {"header only", prefix(good, firstFrame), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir pages;
        writeBytes(pages.file("d.mq"), c.bytes);
        for (const char *type : {"2", "3"}) {
            const RunResult r = runProgram("trackview", {pages.file("d.mq"), "0", "1000", "1", type, "1"}, plotRun(pages, "q\n"));
            EXPECT_EQ(r.status, c.status);
            // Tells an orderly stop from a crash: even the case that ends with status 1 must end
            // by itself and not by a signal.
            EXPECT_EQ(r.signal, 0);
        }
        // The 2D and the 3D run write to the same directory, which makes two pages. After status 1
        // the number of pages is left open.
        if (c.status == 0) {
            EXPECT_EQ(renderedPages(pages).size(), 2u);
        }
    }
}
