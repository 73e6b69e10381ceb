// SPDX-License-Identifier: GPL-3.0-or-later
// trackscape end to end: start-up dialogue, the command loop, paging and the pages it draws.
#include <gtest/gtest.h>

#include <string>

#include "tests/trackplot/plot_test_support.h"

namespace {

// The total is 60 steps of 128 samples at 44100 Hz, 60 × 128 / 44100 = 0.1741 s, although 61
// frames are reported. It therefore fits only a tone built with 60 frames under the usual header.
const std::string kReport =
    "\nFile header data read in\nInstrument is a instrument\nComments: test file\nAnalysis format is: MQ\n"
    "Original FFT length was 1024 samples\nNo. analysis frames is: 61\nDuration of each frame is 0.0029 sec\n"
    "Total duration is: 0.1741 sec\n";
const std::string kPrompt = "Command('h' for help): ";

}  // namespace

// Every start here fails with status 1, and the exact text shows how far the program got. A lone
// "?" and a start without arguments print different usage texts, and only the latter goes on to
// ask for a file name.
TEST(TrackscapeProgram, UsageTextsAndAnAbortedName)
{
    TempDir dir;
    RunResult r = runProgram("trackscape", {"?"}, plotRun(dir, ""));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stdoutText, "Usage: " + programPath("trackscape") + " file minf maxf maxamp nframes mark? [1stframe]\n");
    // An empty answer to the file name prompt aborts instead of trying to open a file with no
    // name.
    r = runProgram("trackscape", {}, plotRun(dir, "\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stdoutText, "Usage: " + programPath("trackscape") +
                                " file.mq minf maxf maxamp dur proj? [emp?] [start time]\nEnter filename: \nCommand aborted\n");
    r = runProgram("trackscape", {}, plotRun(dir, "nothere.mq\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(endsWith(r.stdoutText, "Enter filename: \ncan't open file nothere.mq\n\n")) << r.stdoutText;
    // A name given as an argument skips both usage and prompt, so the open error is the whole
    // output.
    r = runProgram("trackscape", {"nothere.mq"}, plotRun(dir, ""));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stdoutText, "can't open file nothere.mq\n\n");
}

TEST(TrackscapeProgram, AsksForWhatTheArgumentsLeaveOut)
{
    TempDir dir;
    const std::string tone = writeTrackFile(dir, "tone.mq", harmonicTone(60, 220, 4));
    // The answers are consumed in order: 0.5 is refused as maximum amplitude and 500 taken, then 0
    // is refused as duration and 99 taken although it exceeds the 0.174 s on offer. A refused
    // answer shows up below as a repeated prompt.
    const RunResult r = runProgram("trackscape", {tone}, plotRun(dir, "100 2000\n0.5\n500\n0\n99\n1\nq\n"));
    EXPECT_EQ(r.status, 0);
    const std::string amplitude = "\nEnter max amplitude: ";
    const std::string duration = "\nEnter duration (in sec) to plot(0.174 max): ";
    EXPECT_EQ(r.stdoutText, "Read file " + tone + "\n" + "\nEnter min and max frequencies to plot: " + amplitude +
                                amplitude + duration + duration +
                                "\nEnter <1> for rear/floor projections, <0> for none: " + kReport +
                                "Writing eps files to " + dir.path + "\n" + kPrompt);
    EXPECT_EQ(r.stderrText, "\nYou will need to delete the s_ketchXXX temporary files\n");
    // The picture is drawn before the first command is read, so quitting at once still leaves one
    // page.
    EXPECT_EQ(renderedPages(dir).size(), 1u);
}

TEST(TrackscapeProgram, PagesOnAnEmptyLineFromWhereTheLastPictureEnded)
{
    TempDir dir;
    const std::string tone = writeTrackFile(dir, "tone.mq", harmonicTone(60, 220, 4));
    // With all values given as arguments, input goes straight to commands: n with 0 10 redraws
    // frames 0 to 10, and the empty line pages on. Neither h nor the refused range 500 500 draws,
    // so three pages result, counting the opening one.
    const RunResult r = runProgram("trackscape", {tone, "0", "2000", "60000", "0.1", "1"},
                                   plotRun(dir, "n\n0 10\n\nh\nf\n500 500\ns\n"));
    EXPECT_EQ(r.status, 0);
    const std::string help =
        "**HELP**\n\n s or q     end and exit program\n   a        change display angles\n"
        "   v        change vertical scale\n   f        change frequency axis\n n or b     change block axis\n"
        "   T        change time axis\n   t        change display threshold\n"
        "   m        choose birth/death markers\n   d        choose projection trace dots\n";
    EXPECT_TRUE(endsWith(r.stdoutText, kPrompt + help + kPrompt + "enter frequency range: " +
                                           "Error: upper limit must be greater than lower limit!\n" + kPrompt))
        << r.stdoutText;
    const std::vector<EpsPage> pages = renderedPages(dir);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(countTexts(pages[1], "0"), 1);
    EXPECT_EQ(countTexts(pages[1], "10"), 1);
    // The next screenful goes on from frame 10 with the tracks of the last: as many lines again.
    EXPECT_EQ(countTexts(pages[2], "10"), 1);
    EXPECT_EQ(countTexts(pages[2], "20"), 1);
    EXPECT_EQ(pages[2].lines.size(), pages[1].lines.size());
}

TEST(TrackscapeProgram, AHeaderWithoutSampleRateTimesAt20000Hz)
{
    TempDir dir;
    HeaderFields header = trackHeaderFields(44100, 1024, 60);
    header.sample_rate = 0;
    writeBytes(dir.file("norate.mq"), trackFileBytes(header, harmonicTone(60, 220, 2)));
    const RunResult r = runProgram("trackscape", {dir.file("norate.mq"), "0", "2000", "500", "0.1", "0"}, plotRun(dir, "q\n"));
    EXPECT_EQ(r.status, 0);
    const std::vector<EpsPage> pages = renderedPages(dir);
    ASSERT_EQ(pages.size(), 1u);
    // At 44100 Hz the same 34 frames would last only 0.0987 s, so this label tells the two rates
    // apart.
    EXPECT_EQ(countTexts(pages[0], "0.22"), 1);  // 34 frames of 128 samples at 20000 Hz: 0.2176 s
}

TEST(TrackscapeProgram, DamagedFilesAreReportedAndTheWalkStopsAtTheLastRecord)
{
    TempDir dir;
    Bytes good = trackFileBytes(trackHeaderFields(44100, 1024, 20), harmonicTone(20, 220, 3));
    // The header still promises all 20 frames, so reading runs out of data before the count is
    // reached.
    writeBytes(dir.file("cut.mq"), prefix(good, good.size() - 20));
    RunResult r = runProgram("trackscape", {dir.file("cut.mq"), "0", "2000", "500", "1", "1"}, plotRun(dir, "q\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.stderrText.find("\nWARNING: unexpected End  of File\n"), std::string::npos) << r.stderrText;
    // The first peak links to peak 9 of the next frame, which holds only two.
    writeTrackFile(dir, "far.mq", {{{100, 300, 0, 9}}, {{100, 300, 0, 0}, {100, 400, 0, 0}}});
    r = runProgram("trackscape", {dir.file("far.mq"), "0", "2000", "500", "1", "1"}, plotRun(dir, "\n\nq\n"));
    EXPECT_EQ(r.status, 0);
    // Both runs share the directory: one page from cut.mq, then the opening page of far.mq and one
    // for each of its two empty lines.
    EXPECT_EQ(renderedPages(dir).size(), 4u);
}
