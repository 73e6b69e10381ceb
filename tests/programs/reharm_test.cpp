// SPDX-License-Identifier: GPL-3.0-or-later
// End-to-end tests of reharm: usage and refusals, the header and size of the "simple" file it
// writes, frame alignment, the harmonics it picks, and the temporary fundamental file.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/header_fixtures.h"
#include "tests/support/sound_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/track_fixtures.h"

namespace {

// Runs the reharm program on small analysis files and checks its exit status, its printed text and
// the file it writes. The tests build peaks with harmonicTrack, store them in one temporary
// directory, start the program through runReharm and read the result back with readSimpleFile; the
// last test gets its input from trackex instead. A second directory, tmp, serves as TMPDIR, so a
// temporary file that reharm leaves behind shows up as a name in it. Expected amplitudes come from
// deemphasised, which works them out apart from the program.
constexpr double kTwoPi = 6.283185307179586;
// Compared character for character at the head of the output, so a change to the program's banner
// must be made here too.
const std::string kBanner = "\nREHARM: convert VESKA .mq file to .an file\nV1.0 ZEB January 2000\n";

// Frames 0..count-1 of a harmonic tone: frame 0 holds the births, every later frame harmonics
// h·f0 of amplitude ampAt(frame, h) for the harmonics present(frame, h) lets through.
std::vector<TrackFrameFields> harmonicTrack(int count, float f0, int harmonics,
                                          const std::function<float(int, int)> &ampAt,
                                          const std::function<bool(int, int)> &present = nullptr)
{
    std::vector<TrackFrameFields> frames;
    for (int r = 0; r < count; ++r) {
        TrackFrameFields frame;
        for (int h = 1; h <= harmonics; ++h) {
            // A skipped harmonic leaves no record at all, so the later ones move up a place and
            // their links, taken from frame.size(), still run 1, 2, 3 without a gap.
            if (present && !present(r, h)) continue;
            // Each frame is 128 samples after the one before, and remainder wraps the phase into
            // -π to π. For r = 1, h = 1 and f0 = 441 the tone turns 441 × 128 / 44100 = 1.28
            // times, so the stored phase is -0.28 turns, about -1.76.
            const float phase = float(std::remainder(-r * kTwoPi * h * f0 * 128 / 44100, kTwoPi));
            frame.push_back({r == 0 ? 0.0f : ampAt(r, h), float(h) * f0, phase, int16_t(frame.size() + 1)});
        }
        frames.push_back(frame);
    }
    return frames;
}

// Harmonic h has amplitude 1000 / h in every frame, so harmonic 1 gives 1000 and harmonic 10 gives
// 100.
float fallingAmp(int, int h) { return 1000.0f / float(h); }

// The amplitude reharm reports for a stored (pre-emphasised) amplitude at hz.
double deemphasised(double amp, double hz)
{
    // The divisor is the gain at hz of the filter y[n] = x[n] - 0.95 x[n - 1]. It is small at low
    // frequencies: at 200 Hz it is about 0.057, so a stored 1000 comes back as roughly 17,500.
    const double w = kTwoPi * hz / 44100.0;
    return amp / std::hypot(1 - 0.95 * std::cos(w), 0.95 * std::sin(w));
}

// The decoded output: header, one initial phase per harmonic, then for each frame one (amplitude,
// deviation) pair per harmonic, where the deviation is in Hz from h × fa.
struct SimpleFile {
    ParsedTrackFile header;  // the header reader serves any analysis file
    std::vector<float> phases;
    std::vector<std::vector<std::pair<float, float>>> frames;
    // Bytes left after the last whole frame; 0 means that the header's counts account for the
    // entire file.
    size_t trailingBytes = 0;
};

// Walks the file with one offset, at, which starts behind the header and moves 4 bytes per phase
// and 8 per pair. The size checks in both loops stop at a short file, so a truncated output yields
// fewer phases or frames than the header claims instead of a read past the end.
SimpleFile readSimpleFile(const Bytes &file)
{
    SimpleFile s;
    s.header = parseTrackFile(file);
    const size_t h = size_t(s.header.harmonic_count);
    size_t at = s.header.headerBytes;
    // A file without frames has no phase block either, so reading phases there would take bytes
    // that do not exist.
    if (s.header.frame_count > 0) {
        for (size_t i = 0; i < h && at + 4 <= file.size(); ++i, at += 4) s.phases.push_back(beFloatAt(file, at));
    }
    for (int32_t j = 0; j < s.header.frame_count && at + 8 * h <= file.size(); ++j) {
        std::vector<std::pair<float, float>> frame;
        for (size_t i = 0; i < h; ++i, at += 8) frame.push_back({beFloatAt(file, at), beFloatAt(file, at + 4)});
        s.frames.push_back(frame);
    }
    s.trailingBytes = file.size() - at;
    return s;
}

// Points TMPDIR at tmp so that a test can look there afterwards for what reharm left.
RunResult runReharm(const TempDir &tmp, const std::vector<std::string> &args)
{
    RunOptions options;
    options.env = {{"TMPDIR", tmp.path}};
    return runProgram("reharm", args, options);
}

}  // namespace

TEST(ReharmProgram, UsageEndsWithStatusOne)
{
    const std::string usage =
        "\nUsage: reharm mqfile anfile frmin frmax thresh hai fa nhar\n"
        "\nwhere   mqfile = mq format file to convert\n"
        "        anfile = name of new an format file\n"
        "        frmin  = minimum freq expected in file\n"
        "        frmax  = maximum frequency expected in file\n"
        "        thresh = amplitude threshold for analysis (-20 to 10)\n"
        "        hai    = harmonic aceptance interval (0.01 to 0.1)\n"
        "        fa     = analysis fundamental frequency for ORMIDA\n"
        "        nhar   = number of harmonics to keep\n";
    const RunResult none = runProgram("reharm", {});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.stdoutText, kBanner + usage);
    // Seven arguments, one short of the eight needed. Only the message and the usage may follow
    // the banner, so the count is checked before any file is opened.
    const RunResult some = runProgram("reharm", {"a.mq", "b.an", "50", "1000", "0", "0.05", "200"});
    EXPECT_EQ(some.status, 1);
    EXPECT_EQ(some.stdoutText, kBanner + "\nError: insufficient parmeters\n" + usage);
}

TEST(ReharmProgram, RefusalsPrintTheirMessageAndKeepAnEarlierOutput)
{
    TempDir dir, tmp;
    const std::string in = dir.file("in.mq");
    // A valid input, so that each refusal in the table can come only from its parameters.
    writeBytes(in, trackFileBytes(trackHeaderFields(44100, 1024, 10), harmonicTrack(10, 200, 10, fallingAmp)));
    const std::string out = dir.file("out.an");
    using Args = std::vector<std::string>;
    // Each row spoils one parameter, except \"frmin checked first\", which spoils all six to pin
    // down which message wins. The nhar row passes a word instead of a number and expects the same
    // answer as for a count that is not positive.
    const struct {
        const char *what;
        Args args;
        std::string message;
    } cases[] = {
        {"frmin", {in, out, "0", "1000", "0", "0.05", "200", "10"}, "reharm: error: frmin must be positive\n"},
        {"frmin checked first", {in, out, "-1", "0", "500", "1", "0", "0"}, "reharm: error: frmin must be positive\n"},
        {"frmax", {in, out, "50", "-5", "0", "0.05", "200", "10"}, "reharm: error: frmax must be positive\n"},
        {"empty range", {in, out, "500", "400", "0", "0.05", "200", "10"}, "reharm: error: frmin must be below frmax\n"},
        {"no range", {in, out, "400", "400", "0", "0.05", "200", "10"}, "reharm: error: frmin must be below frmax\n"},
        {"thresh above", {in, out, "50", "1000", "100.5", "0.05", "200", "10"},
         "reharm: error: value for amplitude threshold (thresh) out of range\n"},
        {"thresh below", {in, out, "50", "1000", "-101", "0.05", "200", "10"},
         "reharm: error: value for amplitude threshold (thresh) out of range\n"},
        {"hai below", {in, out, "50", "1000", "0", "0.009", "200", "10"},
         "reharm: error: value for harmonic acceptance interval (hai) out of range\n"},
        {"hai above", {in, out, "50", "1000", "0", "0.11", "200", "10"},
         "reharm: error: value for harmonic acceptance interval (hai) out of range\n"},
        {"fa", {in, out, "50", "1000", "0", "0.05", "0", "10"}, "reharm: error: fa must be positive\n"},
        {"nhar", {in, out, "50", "1000", "0", "0.05", "200", "none"}, "reharm: error: nhar must be positive\n"},
    };
    // A refusal leaves an earlier output of that name as it was.
    const std::string oldText = "old contents";
    const Bytes oldContents(oldText.begin(), oldText.end());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Written afresh for each row, so that a row which damages the file cannot make the next
        // ones fail as well.
        writeText(out, oldText);
        const RunResult r = runReharm(tmp, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.stdoutText, kBanner + c.message);
        EXPECT_EQ(readBytes(out), oldContents);
    }

    const RunResult missing = runReharm(tmp, {dir.file("none.mq"), out, "50", "1000", "0", "0.05", "200", "10"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.stdoutText, kBanner + "reharm: unable to open infile " + dir.file("none.mq") + "\n");
    EXPECT_EQ(readBytes(out), oldContents);

    // The parent directories do not exist, so creating the file fails and the system's reason is
    // expected on a line of its own.
    const std::string unreachable = dir.file("no/such/dir/out.an");
    const RunResult uncreatable = runReharm(tmp, {in, unreachable, "50", "1000", "0", "0.05", "200", "10"});
    EXPECT_EQ(uncreatable.status, 1);
    EXPECT_EQ(uncreatable.stdoutText, kBanner + "reharm: unable to open outfile " + unreachable + "\nNo such file or directory\n");

    // Calls runProgram directly because runReharm would replace this TMPDIR, which names a
    // directory that does not exist, with a usable one.
    RunOptions noTemp;
    noTemp.env = {{"TMPDIR", dir.file("missing")}};
    const RunResult temp = runProgram("reharm", {in, out, "50", "1000", "0", "0.05", "200", "10"}, noTemp);
    EXPECT_EQ(temp.status, 1);
    EXPECT_EQ(temp.stdoutText, kBanner + "reharm: error: unable to create temporary file\n");
    EXPECT_EQ(readBytes(out), oldContents);

    // The input opens but has no valid header, so the failure comes while the fundamental is being
    // sought. The old output must survive that too, which means reharm may not truncate it before
    // this step has succeeded.
    writeText(dir.file("bad.mq"), "no header here");
    const RunResult damaged = runReharm(tmp, {dir.file("bad.mq"), out, "50", "1000", "0", "0.05", "200", "10"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_TRUE(damaged.stdoutText.ends_with("Analysis file header is invalid. Abort\n"
                                             "reharm: error finding fundamental\n"))
        << damaged.stdoutText;
    EXPECT_EQ(readBytes(out), oldContents);
    // Covers all the runs above that used tmp, including the damaged input: a failed run must
    // remove its temporary file as well.
    EXPECT_TRUE(tmp.names().empty());
}

TEST(ReharmProgram, RangeLimitsAreAccepted)
{
    TempDir dir, tmp;
    const std::string in = dir.file("in.mq");
    writeBytes(in, trackFileBytes(trackHeaderFields(44100, 1024, 10), harmonicTrack(10, 200, 10, fallingAmp)));
    // Both ends of each range are inclusive. The hai values are delicate: as a float 0.01 lies
    // just below the double 0.01 and 0.1 just above the double 0.1, so a check that mixed the two
    // types would refuse both limits.
    for (const auto &[thresh, hai] : {std::pair{"-100", "0.01"}, std::pair{"100", "0.1"}}) {
        SCOPED_TRACE(thresh);
        const RunResult r = runReharm(tmp, {in, dir.file("out.an"), "50", "1000", thresh, hai, "200", "10"});
        EXPECT_EQ(r.status, 0) << r.stdoutText;
    }
}

TEST(ReharmProgram, HeaderAndSizeOfTheSimpleFile)
{
    TempDir dir, tmp;
    const std::string in = dir.file("in.mq");
    writeBytes(in, trackFileBytes(trackHeaderFields(44100, 1024, 20), harmonicTrack(20, 441, 10, fallingAmp)));
    // 44100 Hz and fa 441 leave room for 50 harmonics: nhar 100 gives H = 50 and u = 256.
    const RunResult r = runReharm(tmp, {in, dir.file("out.an"), "100", "1000", "0", "0.05", "441", "100"});
    ASSERT_EQ(r.status, 0) << r.stdoutText;
    EXPECT_NE(r.stdoutText.find("Reference fundamental frequency is 441.000000\n"
                                "Number of harmonics is 50\n"
                                "Time between analysis frames is 0.002902\n"),
              std::string::npos);
    EXPECT_TRUE(r.stdoutText.ends_with("Completed harmonic format output.\n"));
    const SimpleFile s = readSimpleFile(readBytes(dir.file("out.an")));
    const std::vector<std::string> texts(s.header.texts.begin(), s.header.texts.begin() + 7);
    EXPECT_EQ(texts, (std::vector<std::string>{"performer", "instrument", "today", "A4", "mf", "none", "all"}));
    EXPECT_EQ(s.header.texts[7], "simple");
    EXPECT_EQ(s.header.texts[8], "test file");
    EXPECT_EQ(s.header.texts[9].size(), 25u);
    EXPECT_EQ(s.header.harmonic_count, 50);
    EXPECT_EQ(s.header.fft_length, 256);
    // The value is 256 × 441 / 88200 = 1.28.
    EXPECT_FLOAT_EQ(s.header.interp_factor, 256 * 441.0f / (2 * 44100.0f));
    EXPECT_EQ(s.header.fundamental, 441.0f);
    EXPECT_EQ(s.header.sample_rate, 44100.0f);
    EXPECT_EQ(s.header.peak, 20000.0f);
    EXPECT_EQ(s.header.frame_period, 128.0f / 44100.0f);
    EXPECT_EQ(s.header.channel_count, 1);
    // 20 frames give 15, and one silent frame comes first: at N = 1024 track frame 0 lies nearest
    // to output frame 1.
    EXPECT_EQ(s.header.frame_count, 16);
    EXPECT_FLOAT_EQ(s.header.duration, 16 * 128.0f / 44100.0f);
    EXPECT_EQ(s.phases.size(), 50u);
    EXPECT_EQ(s.frames.size(), 16u);
    EXPECT_EQ(s.trailingBytes, 0u);
}

TEST(ReharmProgram, OutputLengthFollowsFramesAndFftLength)
{
    // N track frames give N − 5 frames with a fundamental; the output adds the frames that lie
    // between the recording's start and track frame 0 (N/4 − 129 samples, in frames, rounded), or
    // leaves out the track frames centred before the start.
    TempDir dir, tmp;
    // At length 1024 the lead-in is (256 - 129) / 128, rounded to 1, so 12 track frames give 7 + 1
    // = 8. At 4096 it is 895 / 128, rounded to 7, giving 14. At 256 it is -65 / 128, rounded to
    // -1, giving 6. With five frames or fewer nothing has a fundamental, and no lead-in is written
    // either.
    const struct { int fft; int frames; int expected; } cases[] = {
        {512, 3, 0}, {512, 5, 0}, {512, 6, 1}, {512, 12, 7},
        {1024, 5, 0}, {1024, 6, 2}, {1024, 12, 8},
        {4096, 12, 14}, {8192, 12, 22},
        {256, 6, 0}, {256, 12, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.fft) + " " + std::to_string(c.frames));
        const std::string in = dir.file("in.mq"), out = dir.file("out.an");
        writeBytes(in, trackFileBytes(trackHeaderFields(44100, c.fft, c.frames), harmonicTrack(c.frames, 200, 10, fallingAmp)));
        const RunResult r = runReharm(tmp, {in, out, "50", "1000", "0", "0.05", "200", "10"});
        ASSERT_EQ(r.status, 0) << r.stdoutText;
        const Bytes file = readBytes(out);
        const SimpleFile s = readSimpleFile(file);
        const size_t frames = size_t(c.expected);
        EXPECT_EQ(s.header.frame_count, int32_t(frames));
        // Header only when no frame is written: not even the initial phases.
        EXPECT_EQ(file.size(), s.header.headerBytes + (frames > 0 ? 40 : 0) + frames * 80);
        for (size_t j = 0; j < frames && c.fft >= 1024; ++j) {
            const int lead = c.fft == 1024 ? 1 : c.fft == 4096 ? 7 : 15;
            // The lead-in and track frame 0 (births only) are silent; track frame 1 is not.
            const bool silent = j <= size_t(lead);
            EXPECT_EQ(s.frames[j][0].first == 0.0f, silent) << "frame " << j;
        }
    }
    EXPECT_TRUE(tmp.names().empty());
}

TEST(ReharmProgram, PicksHarmonicsAroundTheTrackedFundamental)
{
    TempDir dir, tmp;
    const std::string in = dir.file("in.mq");
    // Harmonic 4 is missing throughout; amplitudes change from frame to frame.
    const auto ampAt = [](int r, int h) { return 1000.0f / float(h) * (1.0f + 0.01f * float(r)); };
    writeBytes(in, trackFileBytes(trackHeaderFields(44100, 1024, 16),
                                  harmonicTrack(16, 200, 10, ampAt, [](int, int h) { return h != 4; })));
    // fa is 190 while the tone is at 200, so every harmonic has a deviation, 10 Hz times h, that
    // cannot be mistaken for zero.
    const RunResult r = runReharm(tmp, {in, dir.file("out.an"), "50", "1000", "0", "0.05", "190", "10"});
    ASSERT_EQ(r.status, 0) << r.stdoutText;
    const SimpleFile s = readSimpleFile(readBytes(dir.file("out.an")));
    // Output frame j holds track frame j − 1.
    ASSERT_EQ(s.frames.size(), 12u);
    for (size_t j = 1; j < s.frames.size(); ++j) {
        SCOPED_TRACE(j);
        for (int h = 1; h <= 10; ++h) {
            SCOPED_TRACE(h);
            const auto [amp, dev] = s.frames[j][size_t(h - 1)];
            if (h == 4 || j == 1) {
                // No peak (frame 0 holds only births): amplitude 0 and deviation h × (f0 − fa).
                EXPECT_EQ(amp, 0.0f);
                // Without a peak the deviation rests on the tracked fundamental, an estimate,
                // hence the tolerance. For h = 4 it is 40 ± 0.2 Hz. Where a peak exists, its own
                // stored frequency is used and the match is nearly exact.
                EXPECT_NEAR(dev, h * (200.0 - 190.0), 0.05 * h);
            } else {
                EXPECT_NEAR(amp, deemphasised(ampAt(int(j) - 1, h), 200.0 * h), 1e-3 * amp);
                EXPECT_FLOAT_EQ(dev, float(h) * 200.0f - float(h) * 190.0f);
            }
        }
    }
}

TEST(ReharmProgram, FrameWithoutFundamentalRepeatsThePreviousFrame)
{
    TempDir dir, tmp;
    const std::string in = dir.file("in.mq");
    // Frames 5, 6 and 7 hold nothing above the threshold: sparse, so their estimate is 0, and three
    // zeros in a row survive the median. Their values pair with track frames 4, 5 and 6, which the
    // silent first output frame puts at output frames 5, 6 and 7.
    const auto ampAt = [](int r, int h) { return r >= 5 && r <= 7 ? 0.0f : 1000.0f / float(h) + 10.0f * float(r); };
    writeBytes(in, trackFileBytes(trackHeaderFields(44100, 1024, 14), harmonicTrack(14, 200, 10, ampAt)));
    const RunResult r = runReharm(tmp, {in, dir.file("out.an"), "50", "1000", "0", "0.05", "200", "10"});
    ASSERT_EQ(r.status, 0) << r.stdoutText;
    // The count is of the frame's records, 10 here, although all of them have amplitude 0.
    EXPECT_NE(r.stdoutText.find("at frame 6: sparse frame detected [count=10]\n"), std::string::npos);
    const SimpleFile s = readSimpleFile(readBytes(dir.file("out.an")));
    ASSERT_EQ(s.frames.size(), 10u);
    // Starts at 2 because output frames 0 and 1 are both silent and may be equal. Output frame 8
    // holds track frame 7, whose peaks are all 0 but which has a fundamental again, so it must
    // turn silent and not go on repeating frame 4.
    for (size_t j = 2; j < s.frames.size(); ++j) {
        SCOPED_TRACE(j);
        if (j >= 5 && j <= 7)
            EXPECT_EQ(s.frames[j], s.frames[4]);
        else
            EXPECT_NE(s.frames[j], s.frames[j - 1]);
    }
}

TEST(ReharmProgram, HarmonicToneThroughTrackexKeepsItsHarmonics)
{
    if (!fileExists(programPath("trackex"))) GTEST_SKIP() << "trackex not built";
    TempDir dir, tmp;
    const double f0 = 220;
    std::vector<double> amplitudes;
    for (int h = 1; h <= 8; ++h) amplitudes.push_back(4000.0 / h);
    writeBytes(dir.file("tone.wav"), waveBytes({}, toShorts(harmonicTone(f0, 44100, 44100, amplitudes))));
    // trackex takes its header from this file, which holds no frames.
    writeBytes(dir.file("head.mq"), headerBytes(trackHeaderFields(44100, 1024, 0)));
    const RunResult analysis = runProgram(
        "trackex", {"100", dir.file("head.mq"), dir.file("tone.wav"), dir.file("tone.mq"), "0"});
    ASSERT_EQ(analysis.status, 0) << analysis.stdoutText;

    const RunResult r = runReharm(tmp, {dir.file("tone.mq"), dir.file("tone.an"), "100", "400", "0", "0.05", "220", "8"});
    ASSERT_EQ(r.status, 0) << r.stdoutText;
    const SimpleFile s = readSimpleFile(readBytes(dir.file("tone.an")));
    ASSERT_EQ(s.header.harmonic_count, 8);
    // Also makes sure that the loop below, which leaves out 40 frames at either end, has frames to
    // check.
    ASSERT_GT(s.frames.size(), 200u);
    // The steady frames, clear of the analysis window's reach into the start and end.
    for (size_t j = 40; j + 40 < s.frames.size(); ++j) {
        SCOPED_TRACE(j);
        for (int h = 1; h <= 8; ++h) {
            SCOPED_TRACE(h);
            const auto [amp, dev] = s.frames[j][size_t(h - 1)];
            // Must come before the logarithm, which has no finite value for amplitude 0.
            ASSERT_GT(amp, 0.0f);
            // Within 1 dB, a factor of 0.89 to 1.12: the first harmonic, 4000 in the sound, may
            // come back between about 3565 and 4488.
            ASSERT_NEAR(20 * std::log10(amp / amplitudes[size_t(h - 1)]), 0.0, 1.0);
            // Each harmonic within 0.5 % of h × f0: the fundamental it was taken around was right.
            ASSERT_NEAR(dev, 0.0, 0.005 * h * f0);
        }
    }
    EXPECT_TRUE(tmp.names().empty());
}
