// SPDX-License-Identifier: GPL-3.0-or-later
// trackchart end to end: start-up dialogue, the command loop, paging and the pages it draws.
#include <gtest/gtest.h>

#include <string>

#include "tests/trackplot/plot_test_support.h"

namespace {

// Holds only for a file of 60 track frames at 44100 Hz: the header counts 61, each frame lasts 128
// / 44100 = 0.0029 s, and the total is the 60 steps between them, 0.1741 s. A file of another
// length or rate needs its own text.
const std::string kReport =
    "\nheader data read in\nInstrument is a instrument\nComments: test file\nAnalysis format is: MQ\n"
    "Sample rate is 44100.000000\nNo. analysis frames is: 61\nDuration of each frame is 0.0029 sec\n"
    "Total duration is: 0.1741 sec\n";
const std::string kPrompt = "Give command (h for help): ";

}  // namespace

TEST(TrackchartProgram, AsksForWhatTheArgumentsLeaveOut)
{
    TempDir dir;
    writeTrackFile(dir, "tone.mq", harmonicTone(60, 220, 4));
    // The lines answer the prompts in order. A duration of 0 is asked for again, while 99, far
    // over the 0.174 maximum, is taken without another prompt; q then goes to the command loop.
    const RunResult r = runProgram("trackchart", {}, plotRun(dir, "tone.mq\n100 2000\n0\n99\nq\n"));
    EXPECT_EQ(r.status, 0);
    const std::string duration = "\nEnter duration (in sec) to plot (0.174 max): ";
    // Piped input isn't echoed, so no answers or their newlines appear between the prompts.
    EXPECT_EQ(r.stdoutText, "Usage: " + programPath("trackchart") + " file.mq minf maxf dur [markflag] [start_time]\n" +
                                "Enter filename: " + "\nEnter min and max frequencies to plot: " + duration + duration +
                                "markflag = 0, offset time = 0.000000, " + kReport + "Writing eps files to " + dir.path +
                                "\n" + kPrompt);
    // The first page is drawn before any command is read, so quitting at once still leaves one.
    EXPECT_EQ(renderedPages(dir).size(), 1u);
}

TEST(TrackchartProgram, ReportsTheArgumentsItTakes)
{
    TempDir dir;
    const std::string tone = writeTrackFile(dir, "tone.mq", harmonicTone(60, 220, 4));
    RunResult r = runProgram("trackchart", {tone, "100", "2000", "0.05", "1"}, plotRun(dir, "q\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdoutText, "MQ input file is: " + tone + " fmin = 100, fmax = 2000, plot dur = 0.050000\n" +
                                "markflag = 1, offset time = 0.000000, " + kReport + "Writing eps files to " + dir.path +
                                "\n" + kPrompt);
    // The file is opened before the arguments are reported, so the message is the whole output.
    r = runProgram("trackchart", {"nothere.mq", "0", "1000", "1"}, plotRun(dir, ""));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stdoutText, "can't open file nothere.mq\n\n");
    r = runProgram("trackchart", {}, plotRun(dir, "nothere.mq\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(endsWith(r.stdoutText, "Enter filename: \ncan't open file nothere.mq\n\n")) << r.stdoutText;
}

TEST(TrackchartProgram, PagesOnAnEmptyLineAndTheTracksGoOn)
{
    TempDir dir;
    const std::string tone = writeTrackFile(dir, "tone.mq", harmonicTone(60, 220, 4));
    // 0.029 s is 10 frames.
    const RunResult r = runProgram("trackchart", {tone, "0", "2000", "0.029", "1"}, plotRun(dir, "\n\nh\nv\n300 300\nx\n"));
    EXPECT_EQ(r.status, 0);
    const std::string help =
        "**HELP**\n\n q or x     quit and exit program\n v or f     change vertical frequency scale\n"
        " n or b     change frame axis\n   T        change time axis\n   m        turn birth/death markers on or off\n"
        "   t        change display threshold\n   u        update display\n  CR        display next screenfull\n"
        "\n\nEnter choice:\n";
    // The refused range 300 300 leads back to the prompt, so x is still read as a command.
    EXPECT_TRUE(endsWith(r.stdoutText, kPrompt + help + kPrompt + "enter frequency range: " +
                                           "Error: upper limit must be greater than lower limit!\n" + kPrompt))
        << r.stdoutText;
    const std::vector<EpsPage> pages = renderedPages(dir);
    // One page at start-up and one for each empty line; neither the help nor the refused range
    // draws any.
    ASSERT_EQ(pages.size(), 3u);
    // Only the first page starts the tracks; the next ones carry them on from frames 10 and 20.
    EXPECT_EQ(countTexts(pages[0], "B"), 4);
    EXPECT_EQ(countTexts(pages[1], "B"), 0);
    EXPECT_EQ(countTexts(pages[2], "B"), 0);
    // The page text has the letter O for zero: O.O29O is 0.0290 s, or 10 * 128 / 44100, and O.O58O
    // is twice that.
    EXPECT_EQ(countTexts(pages[1], "O.O29O"), 1);
    EXPECT_EQ(countTexts(pages[2], "O.O58O"), 1);
}

TEST(TrackchartProgram, APageThatReachedTheEndIsFollowedByOneFromBaseStartPlusAScreenful)
{
    TempDir dir;
    // With 10 frames to a screenful, 15 frames fill one page and half of the next.
    const std::string tone = writeTrackFile(dir, "short.mq", harmonicTone(15, 220, 3));
    const RunResult r = runProgram("trackchart", {tone, "0", "2000", "0.029", "1"}, plotRun(dir, "\n\nq\n"));
    EXPECT_EQ(r.status, 0);
    const std::vector<EpsPage> pages = renderedPages(dir);
    ASSERT_EQ(pages.size(), 3u);
    // Frames 10 to 14 carried on, then drawn afresh from frame 10.
    EXPECT_EQ(countTexts(pages[1], "B"), 0);
    // A page drawn afresh marks all three partials as births again, though they began at frame 0.
    EXPECT_EQ(countTexts(pages[2], "B"), 3);
    EXPECT_EQ(countTexts(pages[2], "O.O29O"), 1);
    // Both pages cover the same five frames, so the restart must neither lose nor add a line.
    EXPECT_EQ(pages[1].lines.size(), pages[2].lines.size());
}

TEST(TrackchartProgram, AHeaderWithoutSampleRateTimesAt22050Hz)
{
    TempDir dir;
    HeaderFields header = trackHeaderFields(44100, 1024, 60);
    // Only the rate is cleared; the other header fields stay as built for 44100 Hz.
    header.sample_rate = 0;
    writeBytes(dir.file("norate.mq"), trackFileBytes(header, harmonicTone(60, 220, 2)));
    const RunResult r = runProgram("trackchart", {dir.file("norate.mq"), "0", "2000", "0.1"}, plotRun(dir, "q\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.stdoutText.find("Sample rate is 22050.000000\n"), std::string::npos);
    const std::vector<EpsPage> pages = renderedPages(dir);
    ASSERT_EQ(pages.size(), 1u);
    // The page holds the 34 whole frames that 0.1 s has at 44100 Hz (0.1 * 44100 / 128 = 34.45),
    // but its times are counted at 22050 Hz, so the label is nearly twice the duration asked for.
    EXPECT_EQ(countTexts(pages[0], "O.1974"), 1);  // 34 frames of 128 samples at 22050 Hz
}

TEST(TrackchartProgram, DamagedFilesEndTheChartWithoutHarm)
{
    TempDir dir;
    Bytes good = trackFileBytes(trackHeaderFields(44100, 1024, 20), harmonicTone(20, 220, 3));
    // Each frame is a 2-byte count and three 14-byte records, 44 bytes, so taking 20 of them off
    // the end gives the length of the header.
    const size_t firstFrame = good.size() - 20 * (2 + 3 * 14);
    // Cutting 20 bytes leaves 24 of the last frame: its count, one record and 8 bytes of the
    // second. The negative count follows five whole frames, and link 30000 points into a frame of
    // one record.
    const struct { const char *what; Bytes bytes; } cases[] = {
        {"cut inside a record", prefix(good, good.size() - 20)},
        {"negative frame length", concat(prefix(good, firstFrame + 5 * 44), trackFrameBytes(-3, {}))},
        {"link past the next frame", trackFileBytes(trackHeaderFields(44100, 1024, 2),
                                                    {{{100, 300, 0, 30000}}, {{100, 300, 0, 0}}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A folder for each case keeps the pages of one out of the count of the next.
        TempDir pages;
        writeBytes(pages.file("d.mq"), c.bytes);
        // The start, the empty line and u draw a page each, so three pages show that the commands
        // still work after the damage is met.
        const RunResult r = runProgram("trackchart", {pages.file("d.mq"), "0", "1000", "1", "1"}, plotRun(pages, "\nu\nq\n"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(renderedPages(pages).size(), 3u);
    }
}
