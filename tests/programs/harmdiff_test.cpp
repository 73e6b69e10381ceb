// SPDX-License-Identifier: GPL-3.0-or-later
// harmdiff end to end: the three figures, the BR question and the refusals.
#include <gtest/gtest.h>

#include "tests/support/bytes.h"
#include "tests/support/harmonic_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {
// No newline follows the question, so the next expected text continues directly after it.
const char *kAskBr = "Give BR threshold (default: 100): ";

std::string opening(const std::string &a, const std::string &b)
{
    return "Compute relative differences between amplitude and frequency\ndeviation data of analysis files " + a +
           " and " + b + ":\n";
}

// Takes the numbers as text, which pins the printed precision too: 4, 5 and 8 decimals. The
// centroid figure carries no sign; a drop shows only as the extra line before it.
std::string figures(const char *amplitude, const char *deviation, const char *centroid, bool negative = false)
{
    return std::string("\nRelative amplitude difference between the two files is: ") + amplitude +
           "\nRelative frequency deviation difference between the two files is: " + deviation + "\n" +
           (negative ? "centroid trend negative\n" : "") +
           "Relative centroid difference between the two files is: " + centroid + "\n\n";
}

// A tone whose harmonic h in frame j has amplitude scale × (1000 / h + j) and deviation deviation × h.
Bytes tone(int harmonics, int frames, float scale, float deviation = 0.5f)
{
    return simpleFile(harmonicHeader("simple", harmonics, frames), [=](int frame, int h) {
        // Only the amplitude is scaled, so tones that differ in scale alone must give a deviation
        // difference of zero. The division needs h to start at 1.
        return FloatPairFields{scale * (1000.0f / float(h) + float(frame)), deviation * float(h)};
    });
}
}  // namespace

TEST(HarmdiffProgram, UsageWithFewerThanTwoFiles)
{
    // The name need not exist: the exact match on the usage text shows that neither the opening
    // nor the BR question comes before the argument check.
    const RunResult r = runProgram("harmdiff", {"a.an"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stdoutText, "Usage: " + programPath("harmdiff") + " anfile1 anfile2\n");
}

TEST(HarmdiffProgram, FiguresOfKnownDifferences)
{
    TempDir dir;
    writeBytes(dir.file("one.an"), tone(6, 4, 1.0f));
    writeBytes(dir.file("twice.an"), tone(6, 4, 2.0f));
    // With a single harmonic the amplitude weight cancels out of the deviation figure and the
    // centroid cannot move, so each of these pairs changes one figure only.
    writeBytes(dir.file("moved.an"), simpleFile(harmonicHeader("simple", 1, 2), [](int, int) { return FloatPairFields{10.0f, 2.0f}; }));
    writeBytes(dir.file("still.an"), simpleFile(harmonicHeader("simple", 1, 2), [](int, int) { return FloatPairFields{10.0f, 0.0f}; }));
    writeBytes(dir.file("quiet.an"), simpleFile(harmonicHeader("simple", 1, 2), [](int, int) { return FloatPairFields{0.1f, 0.0f}; }));
    writeBytes(dir.file("quieter.an"), simpleFile(harmonicHeader("simple", 1, 2), [](int, int) { return FloatPairFields{0.2f, 0.0f}; }));
    // Swapping the files keeps the amplitude figure at 0.5000, since it is relative to the
    // stronger file. The centroid figure does change, being relative to the first file: 0.01161110
    // / 1.01161110 = 0.01147783, with the sign reversed. In the deviation case 2 / 440 = 0.004545,
    // printed as 0.00455. For the quiet pair the difference 0.1 over 1 gives 0.1000, where the
    // frames' own energy would give 0.5.
    const struct { const char *what, *a, *b, *answers; std::string figures; } cases[] = {
        {"a file against itself", "one.an", "one.an", "\n", figures("0.0000", "0.00000", "0.00000000")},
        // Twice the amplitude: each frame gives sqrt(Σa² / Σ4a²); the centroids agree only when BR is 0.
        {"twice the amplitude, BR 0", "one.an", "twice.an", "0\n", figures("0.5000", "0.00000", "0.00000000")},
        {"twice the amplitude, BR 100", "one.an", "twice.an", "\n", figures("0.5000", "0.00000", "0.01161110")},
        {"half the amplitude, BR 100", "twice.an", "one.an", "\n", figures("0.5000", "0.00000", "0.01147783", true)},
        // sqrt((10 × 2)² / 10²) = 2 Hz per frame, relative to 440 Hz.
        {"2 Hz apart", "moved.an", "still.an", "\n", figures("0.0000", "0.00455", "0.00000000")},
        // Below amplitude 1 the denominator is 1, not the frames' own energy.
        {"quiet frames", "quiet.an", "quieter.an", "0\n", figures("0.1000", "0.00000", "0.00000000")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = runProgram("harmdiff", {dir.file(c.a), dir.file(c.b)}, c.answers);
        EXPECT_EQ(r.status, 0);
        // The whole output is compared, so the question must appear exactly once, after the
        // opening and before the figures.
        EXPECT_EQ(r.stdoutText, opening(dir.file(c.a), dir.file(c.b)) + kAskBr + c.figures);
    }
}

TEST(HarmdiffProgram, TextAnswerAsksAgainAndEndOfInputStops)
{
    TempDir dir;
    writeBytes(dir.file("one.an"), tone(3, 2, 1.0f));
    const std::string one = dir.file("one.an");
    // The word is rejected and the question repeated; the line of blanks then counts as an empty
    // answer and takes the default. Comparing a file with itself gives zeros at any threshold, so
    // this checks the dialogue, not the value used.
    const RunResult again = runProgram("harmdiff", {one, one}, "many\n  \t\n");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.stdoutText, opening(one, one) + kAskBr + kAskBr + figures("0.0000", "0.00000", "0.00000000"));

    // Here the input runs out after the rejected word. The second question is still printed before
    // the program gives up with status 1, rather than falling back to the default.
    const RunResult ended = runProgram("harmdiff", {one, one}, "many\n");
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.stdoutText, opening(one, one) + kAskBr + kAskBr + "No answer: standard input ended\n");
}

TEST(HarmdiffProgram, FilesOfDifferentShapesAreRefused)
{
    TempDir dir;
    // Each of the other two files differs from this one in a single dimension, 5 frames against 4
    // or 4 harmonics against 3, so only one message can apply.
    writeBytes(dir.file("one.an"), tone(3, 4, 1.0f));
    writeBytes(dir.file("frames.an"), tone(3, 5, 1.0f));
    writeBytes(dir.file("harmonics.an"), tone(4, 4, 1.0f));
    // A missing file is reported on both streams in different words, while a shape mismatch must
    // leave stderr empty.
    const struct { const char *b; std::string out; std::string err; } cases[] = {
        {"frames.an", "No. of frames not the same for the two files. Try again.\n", ""},
        {"harmonics.an", "No. of harmonics not the same for the two files. Try again.\n", ""},
        {"missing.an", "file " + dir.file("missing.an") + " isn't available; try again\n",
         "file " + dir.file("missing.an") + " not available\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.b);
        // The BR question comes before any of these refusals, even the one for a missing file, so
        // an answer has to be supplied or the run would end for lack of input instead.
        const RunResult r = runProgram("harmdiff", {dir.file("one.an"), dir.file(c.b)}, "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.stdoutText, opening(dir.file("one.an"), dir.file(c.b)) + kAskBr + c.out);
        EXPECT_EQ(r.stderrText, c.err);
    }
}
