// SPDX-License-Identifier: GPL-3.0-or-later
// harmhead end to end: the header printed line by line, and the failures of opening and reading.
#include <gtest/gtest.h>

#include "tests/support/header_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

// Gives each field a value that can be told apart in the output, so a header read at the wrong
// offset or printed under the wrong label breaks the exact text comparison.
TEST(HarmheadProgram, PrintsEveryFieldButThePeak)
{
    HeaderFields fields;
    // The texts go by position, and the printout uses another order: "take 2" is the ninth text
    // but prints as the comments line, ahead of "simple", the eighth, on the format line.
    fields.texts = {"Ann", "cello", "May 1999", "A3", "mf", "none", "attack", "simple", "take 2",
                  "Tue Dec 22 02:53:14 2026\n"};
    fields.interp_factor = 1.25f;
    fields.sample_rate = 22050;
    fields.duration = 2.5f;
    // Set to a nonzero value that appears nowhere in the expected text, so printing the peak would
    // fail the comparison.
    fields.peak = 12345;
    fields.fundamental = 220;
    fields.frame_period = 0.004535f;
    fields.fft_length = 256;
    fields.harmonic_count = 50;
    fields.channel_count = 1;
    fields.frame_count = 551;
    TempDir dir;
    Bytes file = headerBytes(fields);
    file.resize(file.size() + 12, 0);  // data after the header is not looked at
    writeBytes(dir.file("a.an"), file);
    // A second argument must change neither the status nor the output.
    const RunResult r = runProgram("harmhead", {dir.file("a.an"), "ignored"});
    EXPECT_EQ(r.status, 0);
    // The date text carries its own newline and the program adds another, hence the two at the
    // end.
    EXPECT_EQ(r.stdoutText,
              "Performer is Ann\n"
              "Instrument is a cello\n"
              "Recorded on May 1999\n"
              "Pitch played is A3\n"
              "Dynamic level is mf\n"
              "Vibrato used: none\n"
              "File contains attack of tone\n"
              "Signal sample rate is 22050.000000 Hz\n"
              "No. of channels is 1\n"
              "Comments: take 2\n"
              "Analysis format is: simple\n"
              "Analysis fund. freq.is 220.000000 Hz\n"
              "Number of harmonics in analysis is 50\n"
              "Analysis interp. factor is 1.250000\n"
              "Time between analysis frames is 0.004535 seconds\n"
              "Length of FFT used in analysis is 256\n"
              "Duration of tone is 2.500000 seconds\n"
              "Number of analysis frames is 551\n"
              "Date of analysis is Tue Dec 22 02:53:14 2026\n\n");
}

TEST(HarmheadProgram, EmptyTextsPrintAsNothing)
{
    TempDir dir;
    writeBytes(dir.file("empty.an"), headerBytes(HeaderFields{}));
    const RunResult r = runProgram("harmhead", {dir.file("empty.an")});
    EXPECT_EQ(r.status, 0);
    // The first two lines take 14 and 17 characters with their newlines, which makes the 31
    // compared here.
    EXPECT_EQ(r.stdoutText.substr(0, 31), "Performer is \nInstrument is a \n");
    EXPECT_NE(r.stdoutText.find("File contains  of tone\n"), std::string::npos);
    // An empty date brings no newline of its own, so the output ends with one instead of two. The
    // last line is 21 characters long, newline included.
    EXPECT_EQ(r.stdoutText.substr(r.stdoutText.size() - 21), "Date of analysis is \n");
}

// Each case stops at a different stage: no argument, a file that was never written, a header cut
// short, and a text without an end. The messages are expected on standard output, not on standard
// error.
TEST(HarmheadProgram, FailuresEndWithStatusOne)
{
    TempDir dir;
    writeBytes(dir.file("short.an"), Bytes(39, 0));
    // Long enough to get past the short header check, but without a single zero byte to end a
    // text.
    writeBytes(dir.file("notext.an"), Bytes(300, 'a'));
    const struct { std::vector<std::string> args; std::string out; } cases[] = {
        {{}, "usage: " + programPath("harmhead") + " anfile\n\n"},
        {{dir.file("missing.an")}, "cannot open input file " + dir.file("missing.an") + "\n"},
        {{dir.file("short.an")}, "Analysis file header is invalid. Abort\n"},
        {{dir.file("notext.an")}, "Error: character buffer overflow: possibly corrupt file?\n"},
    };
    for (const auto &c : cases) {
        // The cases share the same two checks, so the expected message is attached to show which
        // one failed.
        SCOPED_TRACE(c.out);
        const RunResult r = runProgram("harmhead", c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.stdoutText, c.out);
    }
}
