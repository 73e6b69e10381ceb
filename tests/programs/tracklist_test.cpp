// SPDX-License-Identifier: GPL-3.0-or-later
// tracklist: the header block, the legend, and the links of every frame with births and deaths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/track_fixtures.h"

using testing::EndsWith;

namespace {

// Runs the tracklist program on small track files built in memory and compares its exit status and
// output with exact text. The tests write bytes from fileOf, or hand-joined frames when a broken
// file is needed, into a temporary directory, then pass the path as an argument or type it at the
// prompt. This header text is shared by the tests, so changing the header values that fileOf
// passes means changing it too. It stays the same whether a file holds one frame or thirteen, so
// its frame count comes from the header, not from counting frames.
const std::string kHeaderBlock =
    "\nheader data read in\n"
    "Performer is performer\n"
    "Instrument is a instrument\n"
    "Recorded on today\n"
    "Pitch played is A4\n"
    "Dynamic level is mf\n"
    "Vibrato used: none\n"
    "File contains all of tone\n"
    "Analysis format is: MQ\n"
    "Original sample rate:  44100\n"
    "FFT length: 4096 samples\n"
    "number of frames: 5\n"
    "duration: 0.012 sec\n"
    "Time between frames: 0.0029 sec\n"
    "Comments: test file\n"
    "\nNomenclature:\n"
    "  B> means 'birth' of track, D> means 'death' of track\n"
    "  f = track frequency, A = track amplitude\n\n";

// Two tracks born in frame 0; the one at 880 Hz dies in frame 2, the other in frame 3.
const std::vector<TrackFrameFields> kFrames = {
    {{0, 440, 0.1f, 1}, {0, 880, 0.2f, 2}},
    {{1000, 440, 0.3f, 1}, {500, 880, 0.4f, 2}},
    {{1100, 441, 0.5f, 1}, {0, 880, 0.6f, 0}},
    {{0, 441, 0.7f, 0}},
};

// Each line pairs a record with the one its last field points to in the next frame, counting from
// 1, with 0 for a death. The number printed on either side is that record's own link: in frame 1
// the 880 Hz record has link 2, and its target has link 0, hence "Track   0" and >D. The dead 880
// Hz record gets no line in frame 2, and frame 3 gets no heading because nothing follows it.
const std::string kListing =
    "frame = 0, time = 0.0000\n"
    "B> Track  1: f=  440.0, A=   0  TO Track   1: f=  440.0, A=1000 \n"
    "B> Track  2: f=  880.0, A=   0  TO Track   2: f=  880.0, A= 500 \n"
    "frame = 1, time = 0.0029\n"
    "   Track  1: f=  440.0, A=1000  TO Track   1: f=  441.0, A=1100 \n"
    "   Track  2: f=  880.0, A= 500  TO Track   0: f=  880.0, A=   0 >D\n"
    "frame = 2, time = 0.0058\n"
    "   Track  1: f=  441.0, A=1100  TO Track   0: f=  441.0, A=   0 >D\n";

// The header arguments are fixed, so only the frames differ between files made here.
Bytes fileOf(const std::vector<TrackFrameFields> &frames)
{
    return trackFileBytes(trackHeaderFields(44100, 4096, 4), frames);
}

}  // namespace

TEST(TracklistProgram, ListsHeaderLegendAndEveryLink)
{
    TempDir dir;
    writeBytes(dir.file("a.mq"), fileOf(kFrames));
    const RunResult r = runProgram("tracklist", {dir.file("a.mq")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdoutText, kHeaderBlock + kListing);
    EXPECT_EQ(r.stderrText, "");

    // Asked for at the prompt, the same listing follows the question.
    const RunResult asked = runProgram("tracklist", {}, dir.file("a.mq") + "\n");
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.stdoutText, "Enter .mq filename: " + kHeaderBlock + kListing);

    // A file with one frame has no link to print.
    writeBytes(dir.file("one.mq"), fileOf({kFrames[0]}));
    EXPECT_EQ(runProgram("tracklist", {dir.file("one.mq")}).stdoutText, kHeaderBlock);
}

// Frame 10 prints as time 0.0000, and its track is marked B> although frame 9 already links to it:
// births are judged from the first frame printed.
TEST(TracklistProgram, StartFrameCountsTimeFromTheFirstFramePrinted)
{
    std::vector<TrackFrameFields> frames;
    // Amplitude and frequency both encode the index, so frame 10 must show A=100 and f=110. Frame
    // 12 is the last and appears only as a target.
    for (int i = 0; i < 13; ++i) frames.push_back({{float(i * 10), float(100 + i), 0.0f, 1}});
    TempDir dir;
    writeBytes(dir.file("a.mq"), fileOf(frames));
    const RunResult r = runProgram("tracklist", {dir.file("a.mq"), "10"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdoutText, kHeaderBlock +
                                "frame = 10, time = 0.0000\n"
                                "B> Track  1: f=  110.0, A= 100  TO Track   1: f=  111.0, A= 110 \n"
                                "frame = 11, time = 0.0029\n"
                                "   Track  1: f=  111.0, A= 110  TO Track   1: f=  112.0, A= 120 \n");
}

TEST(TracklistProgram, LinksPastTheNextFrameStopAtItsLastRecord)
{
    TempDir dir;
    // Link 7 points past a next frame of two records, so the expected target is the second one,
    // 210 Hz with amplitude 8. The empty third frame lets frame 1 have its heading, with no lines
    // below it.
    writeBytes(dir.file("a.mq"), fileOf({{{5, 100, 0, 1}, {6, 200, 0, 7}}, {{7, 110, 0, 0}, {8, 210, 0, 0}}, {}}));
    const RunResult r = runProgram("tracklist", {dir.file("a.mq")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdoutText, kHeaderBlock +
                                "frame = 0, time = 0.0000\n"
                                "B> Track  1: f=  100.0, A=   5  TO Track   0: f=  110.0, A=   7 >D\n"
                                "B> Track  7: f=  200.0, A=   6  TO Track   0: f=  210.0, A=   8 >D\n"
                                "frame = 1, time = 0.0029\n");
}

TEST(TracklistProgram, FailuresEndWithOneMessage)
{
    const Bytes good = fileOf(kFrames);
    const Bytes header = headerBytes(trackHeaderFields(44100, 4096, 4));
    // Two sound frames let the links of frame 0 print before the bad count is met. The expected
    // ending has no heading for frame 1, so the following frame must be read before a heading is
    // printed.
    const Bytes twoFrames = concat(header, concat(trackFrameBytes(kFrames[0]), trackFrameBytes(kFrames[1])));
    const struct {
        const char *what;
        Bytes bytes;
        std::vector<std::string> extraArgs;
        std::string stdoutEnd;
    } cases[] = {
        {"start frame past the end", good, {"5"}, kHeaderBlock + "file read error\n"},
        {"negative framelen while listing", concat(twoFrames, trackFrameBytes(-2, {})), {},
         "B> Track  2: f=  880.0, A=   0  TO Track   2: f=  880.0, A= 500 \ncount < 0 !\n"},
        {"negative framelen while skipping", concat(header, concat(trackFrameBytes(kFrames[0]), trackFrameBytes(-1, {}))), {"2"},
         kHeaderBlock + "count < 0 !\n"},
        {"frame cut short", prefix(good, good.size() - 3), {}, "file read error\n"},
        {"header invalid", Bytes(20, 'x'), {}, "Analysis file header is invalid. Abort\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeBytes(dir.file("a.mq"), c.bytes);
        std::vector<std::string> args = {dir.file("a.mq")};
        args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
        const RunResult r = runProgram("tracklist", args);
        EXPECT_EQ(r.status, 1);
        // Only the end is compared, since some cases print part of the listing before failing.
        EXPECT_THAT(r.stdoutText, EndsWith(c.stdoutEnd));
    }

    TempDir dir;
    const RunResult missing = runProgram("tracklist", {dir.file("none.mq")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.stdoutText, "can't open file " + dir.file("none.mq") + "\n\n");
    const RunResult typed = runProgram("tracklist", {}, dir.file("none.mq") + "\n");
    EXPECT_EQ(typed.status, 1);
    // After the prompt the message starts on a new line, unlike the argument form above.
    EXPECT_EQ(typed.stdoutText, "Enter .mq filename: \ncan't open file " + dir.file("none.mq") + "\n\n");
    // An empty answer gives status 1 with nothing printed after the prompt.
    const RunResult empty = runProgram("tracklist", {}, "\n");
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.stdoutText, "Enter .mq filename: ");
}
