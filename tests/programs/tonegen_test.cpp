// SPDX-License-Identifier: GPL-3.0-or-later
// tonegen end to end: the dialogue, the tone it writes, and what sox makes of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tests/support/run_program.h"
#include "tests/support/sound_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {
// The program repeats this whole menu after an unknown letter, so the tests share one copy. It
// ends without a newline because typed answers come from standard input and do not show in the
// output: the next message follows directly.
constexpr const char *kMenu =
    "For phases give a one letter response as follows:\nc -- all cosines\ns -- all sines\nr -- random phases\n"
    "Phase option choice: ";

// Runs the program with its answers fed in as standard input, one line per question. The working
// folder is the temporary one, so a plain name such as tone.wav is created there and goes away
// with it.
RunResult tonegen(const TempDir &dir, const std::string &answers)
{
    RunOptions options;
    options.stdinText = answers;
    options.workingDir = dir.path;
    return runProgram("tonegen", {}, options);
}

// Takes everything from byte 28 as big-endian 16-bit samples, so it only suits files whose header
// is exactly 28 bytes. The size field is not consulted; an odd last byte is dropped, and a file
// too short for one sample gives an empty list.
std::vector<int16_t> sunSamples(const Bytes &file)
{
    std::vector<int16_t> out;
    for (size_t at = 28; at + 1 < file.size(); at += 2) out.push_back(int16_t(be16At(file, at)));
    return out;
}
}  // namespace

TEST(TonegenProgram, OneHarmonicAt441HzHasAPeriodOf100Samples)
{
    TempDir dir;
    // The answers go in the order name, harmonics, phase letter, frequency, duration, amplitude.
    // Only the letter r adds a further question, the seed, between phase and frequency.
    const RunResult r = tonegen(dir, "tone.wav\n1\nc\n441\n1\n10000\n");
    ASSERT_EQ(r.status, 0) << r.stdoutText;
    EXPECT_EQ(r.stdoutText, std::string("Give output signal file name: How many harmonics? ") + kMenu +
                                "Initial phases are all zero\n"
                                "Give tone frequency (max 22050): Give tone duration (in seconds): "
                                "Give waveform peak amplitude (max 32767): Each harmonic has amplitude = 10000.000000\n"
                                "Write file tone.wav\n\n");
    const Bytes file = readBytes(dir.file("tone.wav"));
    // One second is 44100 samples of 2 bytes after a 44-byte header, 88244 bytes in all. The size
    // is asserted because the reads below use fixed offsets.
    ASSERT_EQ(file.size(), 44u + 2 * 44100u);
    // The RIFF size leaves out its own first 8 bytes: 88244 - 8 = 88236. The data size at byte 40
    // counts the samples alone, 88200.
    EXPECT_EQ(le32At(file, 4), file.size() - 8);
    EXPECT_EQ(le32At(file, 40), 2 * 44100u);
    const std::vector<int16_t> s = waveSamples16(file);
    ASSERT_EQ(s.size(), 44100u);
    EXPECT_EQ(s[0], 10000);
    // A cosine of period 100 samples; the table is linear between its 1024 points.
    for (size_t n = 0; n < 1000; ++n) {
        // 44100 / 441 gives 100 samples a period, so sample 25 is near 0 and sample 50 near
        // -10000. Straight lines between 1024 points miss the cosine by at most about 0.05 at this
        // amplitude; the tolerance of 2 mainly leaves room for conversion to whole numbers.
        const double expected = 10000.0 * std::cos(2.0 * M_PI * double(n) / 100.0);
        ASSERT_NEAR(s[n], expected, 2.0) << n;
    }
}

TEST(TonegenProgram, PhaseChoicesShapeTheWave)
{
    TempDir dir;
    ASSERT_EQ(tonegen(dir, "sine.snd\n1\ns\n441\n0.01\n10000\n").status, 0);
    const std::vector<int16_t> sine = sunSamples(readBytes(dir.file("sine.snd")));
    ASSERT_EQ(sine.size(), 441u);
    EXPECT_LE(std::abs(sine[0]), 1);  // cos(-pi/2)
    // Sample 25 is a quarter of the 100-sample period, where a sine is at its peak.
    EXPECT_NEAR(sine[25], 10000, 2);

    // Seed 1: the generator's first value is 41, so the first phase is (41/32767 - 0.5) x 2 pi.
    const RunResult first = tonegen(dir, "r1.wav\n5\nr\n1\n100\n0.1\n1000\n");
    // Same answers but for the file name: one seed must give the same phases and the same samples
    // on every run.
    const RunResult again = tonegen(dir, "r2.wav\n5\nr\n1\n100\n0.1\n1000\n");
    ASSERT_EQ(first.status, 0);
    EXPECT_NE(first.stdoutText.find("Give random seed for phases: Initial phases are:\nphase[1]=-3.133731, phase[2]="),
              std::string::npos);
    EXPECT_EQ(waveSamples16(readBytes(dir.file("r1.wav"))), waveSamples16(readBytes(dir.file("r2.wav"))));
    // Cuts out the text from the first phase up to the "Write file" line. That line has to stay
    // out because it names r1.wav in one run and r2.wav in the other.
    const auto phaseText = [](const std::string &out) {
        const size_t from = out.find("phase[1]");
        return out.substr(from, out.find("Write file") - from);
    };
    EXPECT_EQ(phaseText(first.stdoutText), phaseText(again.stdoutText));
    // A new line after phase 3, then after the last.
    const std::string phases = first.stdoutText.substr(first.stdoutText.find("phase[1]"));
    EXPECT_EQ(std::count(phases.begin(), phases.begin() + long(phases.find("Give tone")), '\n'), 2);

    // A seed that is not a number reads as 0.
    const RunResult text = tonegen(dir, "t.wav\n2\nr\nabc\n100\n0.1\n1000\n");
    const RunResult zero = tonegen(dir, "z.wav\n2\nr\n0\n100\n0.1\n1000\n");
    // Forty characters cover both phases: two labels of 9, two values of at most 9 and a separator
    // of 2 make 38.
    EXPECT_EQ(text.stdoutText.substr(text.stdoutText.find("phase[1]"), 40),
              zero.stdoutText.substr(zero.stdoutText.find("phase[1]"), 40));
}

TEST(TonegenProgram, FullAmplitudeReachesButNeverPasses32767)
{
    TempDir dir;
    ASSERT_EQ(tonegen(dir, "full.wav\n10\nc\n440\n0.5\n32767\n").status, 0);
    const std::vector<int16_t> s = waveSamples16(readBytes(dir.file("full.wav")));
    ASSERT_EQ(s.size(), 22050u);
    // Ten cosines of 3276.7 each all peak together at sample 0, which makes 32767, the largest
    // 16-bit value. One step more would be stored as -32768, and the lower limit below catches
    // that.
    EXPECT_EQ(*std::max_element(s.begin(), s.end()), 32767);
    EXPECT_GE(*std::min_element(s.begin(), s.end()), -32767);
}

TEST(TonegenProgram, UnacceptableAnswersAreAskedAgain)
{
    TempDir dir;
    // Each question gets bad answers before a good one. "abc" counts as 0 harmonics, while "  2
    // more" is read as 2 despite the blanks and the extra word. 22050 Hz is itself allowed. "nan"
    // must be refused although it compares as neither below nor equal to 0. The accepted peak of
    // 100 is shared by two harmonics, 50 each.
    const RunResult r = tonegen(dir, "a.wav\n0\nabc\n  2 more\nx\nc\n-5\n30000\n22050\n0\nnan\n0.001\n40000\n0\n100\n");
    ASSERT_EQ(r.status, 0) << r.stdoutText;
    EXPECT_EQ(r.stdoutText,
              std::string("Give output signal file name: How many harmonics? Error: need at least one harmonic!\n"
                          "How many harmonics? Error: need at least one harmonic!\nHow many harmonics? ") +
                  kMenu + "Option not recognized\n" + kMenu +
                  "Initial phases are all zero\n"
                  "Give tone frequency (max 22050): Error: positive frequency required\n"
                  "Give tone frequency (max 22050): Error: frequency too high!\n"
                  "Give tone frequency (max 22050): Give tone duration (in seconds): Error: duration must be positive!\n"
                  "Give tone duration (in seconds): Error: duration must be positive!\n"
                  "Give tone duration (in seconds): Give waveform peak amplitude (max 32767): "
                  "Peak amplitude must be <= 32767.\n"
                  "Give waveform peak amplitude (max 32767): Peak Amplitude must be positive\n"
                  "Give waveform peak amplitude (max 32767): Each harmonic has amplitude = 50.000000\n"
                  "Write file a.wav\n\n");
    // 0.001 s x 44100 is 44.1, cut to 44 samples.
    EXPECT_EQ(readBytes(dir.file("a.wav")).size(), 44u + 2 * 44u);
}

// No fundamental of 1 Hz or more has more than 22050 harmonics below half of 44100 Hz; a larger
// count is asked again at once instead of building a table for hours.
TEST(TonegenProgram, HarmonicCountsAboveHalfTheRateAreAskedAgain)
{
    TempDir dir;
    // The largest 32-bit int, a number too big for one, and the first count over the limit are
    // refused; 22050 itself is taken.
    const RunResult r = tonegen(dir, "a.wav\n2147483647\n99999999999\n22051\n22050\nc\n1\n0.001\n100\n");
    ASSERT_EQ(r.status, 0) << r.stdoutText;
    const std::string ask = "How many harmonics? ";
    const std::string refusal = "Error: at most 22050 harmonics!\n";
    // Only the text before the first phase menu is compared: three refusals, then a fourth
    // question that is answered.
    EXPECT_EQ(r.stdoutText.substr(0, r.stdoutText.find(kMenu)),
              "Give output signal file name: " + ask + refusal + ask + refusal + ask + refusal + ask);
}

TEST(TonegenProgram, RefusalsAndTheEndOfInput)
{
    TempDir dir;
    const std::string eof = "Error: unexpected end of input\n";
    // Input stops at a different question in each of the first seven cases. The last two fail on
    // the name itself: the extension must be in lower case, and a file that cannot be created is
    // reported before the number of harmonics is asked, or the text would end with the
    // end-of-input error instead.
    const struct { std::string answers; std::string tail; } cases[] = {
        {"", "Give output signal file name: " + eof},
        {"a.wav\n", "How many harmonics? " + eof},
        {"a.wav\n0\n", "How many harmonics? " + eof},
        {"a.wav\n1\n", std::string("Phase option choice: ") + eof},
        {"a.wav\n1\nr\n", "Give random seed for phases: " + eof},
        {"a.wav\n1\nc\n100", "Give tone duration (in seconds): " + eof},  // the last line needs no newline
        {"a.wav\n1\nc\n100\n1\n", "Give waveform peak amplitude (max 32767): " + eof},
        {"tone.WAV\n", "Sorry, only snd, and wav extensions are supported!\n"},
        {"no/such/dir.wav\n", "error: cannot create file no/such/dir.wav.\nNo such file or directory\n"},
    };
    // All cases share one folder, so a file left by any of them fails the check after the loop.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answers);
        const RunResult r = tonegen(dir, c.answers);
        EXPECT_EQ(r.status, 1);
        // Without this check a shorter output would make the subtraction below wrap round, and
        // substr would throw.
        ASSERT_GE(r.stdoutText.size(), c.tail.size());
        EXPECT_EQ(r.stdoutText.substr(r.stdoutText.size() - c.tail.size()), c.tail);
    }
    // Refused runs leave nothing behind.
    EXPECT_TRUE(dir.names().empty());
}

TEST(TonegenProgram, SoxReadsOurFiles)
{
    if (!commandAvailable("sox")) GTEST_SKIP() << "sox not installed";
    TempDir dir;
    // The extension alone picks the format, so the same answers test both headers.
    for (const char *name : {"t.wav", "t.snd"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(tonegen(dir, std::string(name) + "\n3\nc\n220\n0.5\n8000\n").status, 0);
        const std::string path = dir.file(name);
        // With --i sox prints a single header field and a newline: -r the rate, -c the channels,
        // -s the samples. Here 22050 is a sample count, 0.5 s x 44100, not a rate.
        EXPECT_EQ(runShell("sox --i -r '" + path + "'").second, "44100\n");
        EXPECT_EQ(runShell("sox --i -c '" + path + "'").second, "1\n");
        EXPECT_EQ(runShell("sox --i -s '" + path + "'").second, "22050\n");
    }
}
