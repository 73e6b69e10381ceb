// SPDX-License-Identifier: GPL-3.0-or-later
// End-to-end tests of trackosc2: arguments and refusals, frame lengths under the time factor, the
// output kinds, and the sound it makes from partial-track files written by the tests (and by trackex).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/header_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/track_fixtures.h"

namespace {

// Runs trackosc2 as a separate program on .mq files written into a temporary directory, then
// checks its messages, its exit status and the bytes of the sound file. Most inputs come from
// steadyTrack and are stored by writeTrackFile; leadIn predicts the silence at the start, so an
// expected length is that lead-in plus one segment for each frame but the last two. The waveform
// checks compare the decoded samples with a formula for the tone. Two tests first send a real tone
// through trackex and are skipped when that program is not built.
constexpr double kTwoPi = 6.283185307179586;

const std::string kBanner =
    "TRACKOSC2: additive synthesis of .mq format VESKA analysis files\n"
    "        with time-variable time-scaling.\n"
    "WIN32 port v1.0 ZEB January 2000.\n\n";

// One steady partial: a birth in frame 0, then peaks of amplitude amp in frames 1 to count - 1,
// the phase falling by 2π·hz·128/sr per frame.
std::vector<TrackFrameFields> steadyTrack(int count, float hz, float amp, double rate, double birthPhase = 0.0)
{
    std::vector<TrackFrameFields> frames;
    const double advance = kTwoPi * hz * 128.0 / rate;
    for (int r = 0; r < count; ++r) {
        // The phase is computed from r each time instead of being summed, so rounding does not
        // build up, and remainder brings it into -π to π. At 440 Hz and 44100 the advance is 8.024
        // radians, so frame 1 stores -8.024 + 2π = -1.741.
        const float phase = float(std::remainder(birthPhase - r * advance, kTwoPi));
        // Link 1 names the first record of the next frame, the one record there. Frame 0 keeps the
        // full frequency with amplitude 0, which makes the first segment a fade-in at constant
        // pitch.
        frames.push_back({{r == 0 ? 0.0f : amp, hz, phase, 1}});
    }
    return frames;
}

// Returns the full path so that the result can go straight into an argument list. The frame count
// in the header is not taken from frames; the caller has to keep the two in step.
std::string writeTrackFile(const TempDir &dir, const std::string &name, HeaderFields header,
                           const std::vector<TrackFrameFields> &frames)
{
    writeBytes(dir.file(name), trackFileBytes(header, frames));
    return dir.file(name);
}

// Float samples of a Sun/NeXT file (big-endian, data at byte 28).
std::vector<float> sunSamplesFloat(const Bytes &file)
{
    std::vector<float> out;
    for (size_t at = 28; at + 4 <= file.size(); at += 4) out.push_back(beFloatAt(file, at));
    return out;
}

// Silent samples before the first frame's segment: frame 0 of an analysis with FFT length n lies
// n/4 − 129 samples after the recording's start, stretched by the time factor at the start.
size_t leadIn(int n, double factor = 1) { return size_t(std::floor((n / 4 - 129) * factor + 0.5)); }

bool endsWith(const std::string &text, const std::string &tail)
{
    // The length test has to come first: with a text shorter than the tail, the unsigned
    // subtraction would wrap and compare would throw.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(Trackosc2Program, UsageWithTooFewArgumentsEndsWithStatusOne)
{
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"in.mq", "out.wav", "1"}, {"-f", "in.mq", "out.wav", "1"},
          {"-r", "in.rs", "in.mq", "out.wav", "1"}}) {
        const RunResult r = runProgram("trackosc2", args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.stdoutText.rfind(kBanner + "Usage: " + programPath("trackosc2") +
                                         " [-f] [-r residual] infile outfile timefac1 timefac2 [ampfac] [sr]\n\n",
                                     0),
                  0u);
        EXPECT_TRUE(endsWith(r.stdoutText, "                      If sr = 0, the default rate of 22050 is used\n"));
    }
    const RunResult bad = runProgram("trackosc2", {"-x", "in.mq", "out.wav", "1", "1"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.stderrText, programPath("trackosc2") + ": unknown option flag");
}

TEST(Trackosc2Program, RefusalsEndWithTheirMessageAndStatusOne)
{
    TempDir dir;
    const std::string in = writeTrackFile(dir, "in.mq", trackHeaderFields(44100, 1024, 4), steadyTrack(4, 440, 100, 44100));
    // A rate of 0 in the header makes the program turn to its sr argument, which the case using
    // this file also sets to 0.
    HeaderFields noRate = trackHeaderFields(44100, 1024, 4);
    noRate.sample_rate = 0;
    const std::string rateless = writeTrackFile(dir, "norate.mq", noRate, steadyTrack(4, 440, 100, 44100));
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::string stdoutTail;
        std::string stderrText;
    } cases[] = {
        {"missing input", {dir.file("none.mq"), dir.file("a.wav"), "1", "1"},
         "can't open file " + dir.file("none.mq") + "\n\n", ""},
        {"timefac1", {in, dir.file("a.wav"), "0", "1"}, "Error: timefac1 must be positive!\n", ""},
        {"timefac1 not a number", {in, dir.file("a.wav"), "slow", "1"}, "Error: timefac1 must be positive!\n", ""},
        {"timefac2", {in, dir.file("a.wav"), "1", "-2"}, "Error: timefac2 must be positive!\n", ""},
        {"ampfac", {in, dir.file("a.wav"), "1", "1", "0"}, "Error: ampfac must be positive.\n", ""},
        {"sr", {in, dir.file("a.wav"), "1", "1", "1", "-8000"}, "Error: sr cannot be negative!\n", ""},
        {"no rate anywhere", {rateless, dir.file("a.wav"), "1", "1", "1", "0"},
         "Error: frame period too short for sample rate\n", ""},
        {"short name", {in, "a.w", "1", "1"}, "Number of frames to process is 5\n",
         "Filename must include an extension '.snd' or '.wav'.\n"},
        {"suffix", {in, dir.file("a.aif"), "1", "1"}, "Number of frames to process is 5\n",
         "Sound file suffix should be '.snd' or '.wav'.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        // One case gives the relative name a.w. Running inside the temporary directory keeps
        // whatever the program might create under that name out of the caller's directory.
        options.workingDir = dir.path;
        const RunResult r = runProgram("trackosc2", c.args, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(endsWith(r.stdoutText, c.stdoutTail)) << r.stdoutText;
        EXPECT_EQ(r.stderrText, c.stderrText);
        // The cases that name a.wav are refused before the output is opened, so the file must
        // still be absent after each of them. That also lets them share one name, as an existing
        // output would bring a different message.
        EXPECT_FALSE(fileExists(dir.file("a.wav")));
    }
    // The file a bad suffix was refused for was created before the refusal and stays, empty.
    EXPECT_EQ(readBytes(dir.file("a.aif")).size(), 0u);
}

TEST(Trackosc2Program, ExistingOutputIsNeverOverwritten)
{
    TempDir dir;
    const std::string in = writeTrackFile(dir, "in.mq", trackHeaderFields(44100, 1024, 4), steadyTrack(4, 440, 100, 44100));
    for (const char *name : {"old.wav", "old.snd"}) {
        SCOPED_TRACE(name);
        writeText(dir.file(name), "keep me");
        const RunResult r = runProgram("trackosc2", {in, dir.file(name), "1", "1"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(endsWith(r.stdoutText, "Output file " + dir.file(name) + " already exists.  Abort job.\n"));
        // The message alone would not show that the file was left intact, since it could have been
        // truncated before the refusal; hence the contents are read back.
        const Bytes kept = readBytes(dir.file(name));
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
    }
}

TEST(Trackosc2Program, FrameLengthsFollowTheTimeFactor)
{
    TempDir dir;
    const std::string in50 = writeTrackFile(dir, "f50.mq", trackHeaderFields(44100, 1024, 50), steadyTrack(50, 440, 100, 44100));
    const std::string in99 = writeTrackFile(dir, "f99.mq", trackHeaderFields(44100, 1024, 99), steadyTrack(99, 440, 100, 44100));
    HeaderFields noRate = trackHeaderFields(44100, 1024, 50);
    noRate.sample_rate = 0;
    const std::string rateless = writeTrackFile(dir, "norate.mq", noRate, steadyTrack(50, 440, 100, 44100));

    // 1 -> 2 over frame_count 100: frame j lasts 128 × 2^(j/100) samples, rounded; 99 frames give 97.
    size_t slowing = leadIn(1024);
    // Each length is rounded before it is added, as one rounding of the total would give a
    // different sum. The exponent divides by 100 although 99 frames are written, because the
    // header's frame count is one above the number passed to trackHeaderFields.
    for (int j = 0; j < 97; ++j) slowing += size_t(128.0 * std::pow(2.0, j / 100.0) + 0.5);

    const struct {
        const char *what;
        std::vector<std::string> args;
        uint32_t rate;
        size_t samples;
    } cases[] = {
        {"factor 1", {in50, "1", "1"}, 44100, 127 + 48 * 128},
        {"factor 1.5", {in50, "1.5", "1.5"}, 44100, 191 + 48 * 192},
        {"factor 0.5", {in50, "0.5", "0.5"}, 44100, 64 + 48 * 64},
        {"1 to 2 over 100 frames", {in99, "1", "2"}, 44100, slowing},
        {"header rate wins over the sr argument", {in50, "1", "1", "1", "48000"}, 44100, 127 + 48 * 128},
        // A hop of 64 output samples: the lead-in is half of 127 samples, rounded.
        {"no header rate: the sr argument", {rateless, "1", "1", "1", "22050"}, 22050, 64 + 48 * 64},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The index of the case goes into the name, because the program refuses to write to an
        // output that already exists.
        const std::string out = dir.file(std::string("out") + std::to_string(&c - cases) + ".wav");
        // Rows that leave out ampfac and sr get 1 and 22050. The first four rows therefore also
        // show that the header's 44100 wins over the argument.
        const RunResult r = runProgram("trackosc2", {c.args[0], out, c.args[1], c.args[2],
                                                     c.args.size() > 3 ? c.args[3] : "1",
                                                     c.args.size() > 4 ? c.args[4] : "22050"});
        ASSERT_EQ(r.status, 0) << r.stdoutText << r.stderrText;
        const Bytes file = readBytes(out);
        // Two bytes per sample follow a 44-byte header. Factor 1 gives 127 + 48 × 128 = 6271
        // samples, so 12586 bytes. The check is an ASSERT because the header fields read below
        // need a file of the right size.
        ASSERT_EQ(file.size(), 44 + 2 * c.samples);
        EXPECT_EQ(le32At(file, 24), c.rate);
        // The RIFF size at byte 4 leaves out the eight bytes up to and including itself; the data
        // size at byte 40 counts the samples alone. Both can be known only once synthesis has
        // ended.
        EXPECT_EQ(le32At(file, 4), file.size() - 8);
        EXPECT_EQ(le32At(file, 40), 2 * c.samples);
    }
}

TEST(Trackosc2Program, FramesZeroAndOneOnlyGiveAHeaderOnlyFile)
{
    TempDir dir;
    // Two frames leave no segment, and then the lead-in of 127 samples is not written either, so
    // each output kind ends right after its header.
    const std::string in = writeTrackFile(dir, "in.mq", trackHeaderFields(44100, 1024, 2), steadyTrack(2, 440, 100, 44100));
    const struct { const char *name; bool isFloat; size_t bytes; } cases[] = {
        {"a.wav", false, 44}, {"b.wav", true, 46}, {"c.snd", false, 28}, {"d.snd", true, 28}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{in, dir.file(c.name), "1", "1"};
        // The flag must come before the file names, so it is inserted at the front and not
        // appended.
        if (c.isFloat) args.insert(args.begin(), "-f");
        const RunResult r = runProgram("trackosc2", args);
        ASSERT_EQ(r.status, 0) << r.stdoutText;
        EXPECT_EQ(readBytes(dir.file(c.name)).size(), c.bytes);
        EXPECT_TRUE(endsWith(r.stdoutText, "Synthesis of file " + dir.file(c.name) + " complete.\n"
                                           "Max amplitude is = 0\n"));
    }
    // A file without frame 1 cannot be synthesised at all.
    writeTrackFile(dir, "one.mq", trackHeaderFields(44100, 1024, 1), steadyTrack(1, 440, 100, 44100));
    const RunResult r = runProgram("trackosc2", {dir.file("one.mq"), dir.file("e.wav"), "1", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(endsWith(r.stdoutText, "file read error!\n"));
}

TEST(Trackosc2Program, OutputKindsScaleAndApplyAmpfac)
{
    TempDir dir;
    // The gain of de-emphasis at 1 kHz is about 6.78, so amplitude 2000 comes out near 13,560 and
    // the doubled run near 27,120. Both stay below 32,767; a much larger amplitude would clip the
    // doubled file and break the comparison with twice the float samples.
    const std::string in = writeTrackFile(dir, "in.mq", trackHeaderFields(44100, 1024, 20), steadyTrack(20, 1000, 2000, 44100));
    const auto run = [&](const std::string &name, bool isFloat, const char *ampfac) {
        std::vector<std::string> args{in, dir.file(name), "1", "1", ampfac};
        if (isFloat) args.insert(args.begin(), "-f");
        const RunResult r = runProgram("trackosc2", args);
        EXPECT_EQ(r.status, 0) << r.stdoutText;
        return readBytes(dir.file(name));
    };
    const std::vector<int16_t> plain = waveSamples16(run("plain.wav", false, "1"));
    const std::vector<int16_t> doubled = waveSamples16(run("doubled.wav", false, "2"));
    // The float runs ask for a factor of 3 so that any use of it would show against the 16-bit run
    // made with 1.
    const Bytes floatWaveFile = run("float.wav", true, "3");
    const std::vector<float> floatWave = waveSamplesFloat(floatWaveFile);
    const std::vector<float> floatSun = sunSamplesFloat(run("float.snd", true, "3"));
    const Bytes sunShorts = run("shorts.snd", false, "1");

    ASSERT_EQ(plain.size(), leadIn(1024) + 18u * 128);
    ASSERT_EQ(floatWave.size(), plain.size());
    ASSERT_EQ(floatSun.size(), plain.size());
    EXPECT_EQ(le16At(floatWaveFile, 20), 3);  // IEEE float
    ASSERT_EQ(sunShorts.size(), 28 + 2 * plain.size());
    float peak = 0;
    for (size_t n = 0; n < plain.size(); ++n) {
        SCOPED_TRACE(n);
        // Exact equality holds because scaling by a power of two changes just the exponent of a
        // float. The 16-bit comparisons need a margin: -1.4 + 0.5 = -0.9 is truncated to 0, which
        // is 1.4 away.
        ASSERT_EQ(floatWave[n] * 32768.0f, floatSun[n]);          // 2^-15 in WAVE, neither with ampfac
        // 16-bit: z + 0.5 truncated toward zero, within 1.5 of z on the negative side
        ASSERT_NEAR(floatSun[n], plain[n], 1.5);
        ASSERT_NEAR(doubled[n], 2.0 * floatSun[n], 1.5);  // ampfac scales 16-bit output only
        // The cast restores the sign, so that a negative sample read as big-endian matches its
        // counterpart from the WAVE file.
        ASSERT_EQ(int16_t(be16At(sunShorts, 28 + 2 * n)), plain[n]);  // Sun/NeXT: big-endian
        if (n >= 10 * 128) peak = std::fmax(peak, std::fabs(floatSun[n]));  // past the fade-in's transient
    }
    // De-emphasis lifts the 1 kHz partial by 1 / |1 - 0.95 e^-jw|, about 16.6 dB.
    const double w = kTwoPi * 1000.0 / 44100.0;
    EXPECT_NEAR(peak, 2000.0 / std::hypot(1 - 0.95 * std::cos(w), 0.95 * std::sin(w)), 20.0);
}

TEST(Trackosc2Program, ClippedSamplesAreCountedAndReported)
{
    TempDir dir;
    // Amplitude 30000 grows to roughly 203,000 after de-emphasis, far beyond 16 bits, so clipping
    // is certain even in this short file.
    const std::string in = writeTrackFile(dir, "in.mq", trackHeaderFields(44100, 1024, 6), steadyTrack(6, 1000, 30000, 44100));
    const RunResult r = runProgram("trackosc2", {in, dir.file("loud.wav"), "1", "1"});
    ASSERT_EQ(r.status, 0);
    const std::vector<int16_t> samples = waveSamples16(readBytes(dir.file("loud.wav")));
    size_t clipped = 0;
    // Clipped samples are recognised by their resting at either limit. The count agrees with the
    // program's as long as no sample reaches a limit without being clipped.
    for (int16_t s : samples) clipped += (s == 32767 || s == -32768);
    ASSERT_GT(clipped, 0u);
    EXPECT_TRUE(endsWith(r.stdoutText, "There were " + std::to_string(clipped) + " clipped samples.\n"));
}

TEST(Trackosc2Program, BirthFadesInAndDeathFadesOutOverOneFrame)
{
    TempDir dir;
    const double rate = 44100, hz = 600, amp = 1000;
    const double advance = kTwoPi * hz * 128 / rate;
    // Frames 0..7: birth, four peaks, death, and two empty frames so that the death is synthesised.
    std::vector<TrackFrameFields> frames = steadyTrack(6, float(hz), float(amp), rate, 0.5);
    // Amplitude 0 in frame 5 makes the segment from frame 4 to frame 5 the fade-out, and link 0
    // ends the track there, so the next segment has to be silent.
    frames[5][0].amp = 0;
    frames[5][0].link = 0;
    // Six frames would give four segments and stop at the last full peak. One empty frame adds the
    // fade-out from frame 4 to 5, and the second adds a segment of silence after it.
    frames.push_back({});
    frames.push_back({});
    const std::string in = writeTrackFile(dir, "in.mq", trackHeaderFields(44100, 1024, 8), frames);
    const RunResult r = runProgram("trackosc2", {"-f", in, dir.file("out.snd"), "1", "1"});
    ASSERT_EQ(r.status, 0) << r.stdoutText;
    const std::vector<float> y = sunSamplesFloat(readBytes(dir.file("out.snd")));
    const size_t lead = leadIn(1024);
    ASSERT_EQ(y.size(), lead + 6u * 128);
    for (size_t n = 0; n < lead; ++n) ASSERT_EQ(y[n], 0.0f);
    // Starting at the lead-in, which is 127 here, keeps y[i - 1] inside the vector, and that
    // sample is already known to be zero.
    for (size_t i = lead; i < y.size(); ++i) {
        SCOPED_TRACE(i);
        const size_t n = i - lead;
        // Undo the de-emphasis to see the oscillator itself.
        const double x = y[i] - 0.95 * y[i - 1];
        // Full level holds for segments 1 to 3, with a ramp on either side. Halfway down the
        // fade-out, at n = 576, the value is 1000 × (640 - 576) / 128 = 500.
        double envelope = amp;
        if (n < 128) envelope = amp * double(n) / 128;
        else if (n >= 4 * 128 && n < 5 * 128) envelope = amp * double(5 * 128 - n) / 128;
        else if (n >= 5 * 128) envelope = 0;
        // The stored phase is the negative of the partial's own.
        ASSERT_NEAR(x, envelope * std::cos(-0.5 + advance * double(n) / 128), 0.05);
    }
}

namespace {

// A tone of harmonics h·f0 with amplitudes 4000 / h, cosine phase at sample 0.
double harmonicSample(double t, double f0, int harmonics, double rate)
{
    double v = 0;
    for (int h = 1; h <= harmonics; ++h) v += 4000.0 / h * std::cos(kTwoPi * h * f0 * t / rate);
    return v;
}

// Signal-to-error ratio in dB of y[t] against x(t + lead) over [from, to).
double waveformSnrDb(const std::vector<double> &y, size_t from, size_t to, double lead,
                     const std::function<double(double)> &x)
{
    double signal = 0, error = 0;
    for (size_t t = from; t < to; ++t) {
        const double v = x(double(t) + lead);
        signal += v * v;
        error += (y[t] - v) * (y[t] - v);
    }
    return 10 * std::log10(signal / error);
}


}  // namespace

TEST(Trackosc2Program, HarmonicToneKeepsItsWaveform)
{
    // The partials as trackex measures them: magnitude and phase of the pre-emphasised tone at each
    // window's centre, phases negated.
    TempDir dir;
    const double rate = 44100, f0 = 220;
    const int harmonics = 8, count = 120;
    std::vector<TrackFrameFields> frames;
    for (int r = 0; r < count; ++r) {
        TrackFrameFields frame;
        // Frame 0 is centred at 4096 / 4 - 1 - 128 = 895, the same sample at which leadIn(4096)
        // puts the first segment. This is why the output can be compared with the tone without any
        // shift.
        const double centre = 128.0 * (r - 1) + 4096 / 4 - 1;
        for (int h = 1; h <= harmonics; ++h) {
            const double w = kTwoPi * h * f0 / rate;
            // Gain and angle of the pre-emphasis 1 - 0.95 e^-jw at this harmonic. The program's
            // de-emphasis undoes both, so leaving either out here would colour the tone or shift
            // its harmonics against each other.
            const double emphasisGain = std::hypot(1 - 0.95 * std::cos(w), 0.95 * std::sin(w));
            const double emphasisPhase = std::atan2(0.95 * std::sin(w), 1 - 0.95 * std::cos(w));
            const double phase = -(w * centre + emphasisPhase);
            // The link equals the harmonic's place in the frame, counted from 1, so each harmonic
            // continues as itself in the next frame.
            frame.push_back({r == 0 ? 0.0f : float(4000.0 / h * emphasisGain), float(h * f0),
                             float(std::remainder(phase, kTwoPi)), int16_t(h)});
        }
        frames.push_back(frame);
    }
    const std::string in = writeTrackFile(dir, "tone.mq", trackHeaderFields(44100, 4096, count), frames);
    const RunResult r = runProgram("trackosc2", {"-f", in, dir.file("tone.snd"), "1", "1"});
    ASSERT_EQ(r.status, 0) << r.stdoutText;
    const std::vector<float> samples = sunSamplesFloat(readBytes(dir.file("tone.snd")));
    ASSERT_EQ(samples.size(), leadIn(4096) + size_t(count - 2) * 128);
    const std::vector<double> y(samples.begin(), samples.end());
    // The range begins well after the 895 silent samples and the fade-in that ends at 1023, which
    // gives the de-emphasis time to settle. A ratio of 60 dB allows an error energy of one
    // millionth of the signal's.
    EXPECT_GT(waveformSnrDb(y, 2000, samples.size() - 128, 0,
                            [&](double t) { return harmonicSample(t, f0, harmonics, rate); }),
              60.0);
}

namespace {

// Frequency by zero crossings (linearly interpolated) and amplitude by rms, over samples [from, to).
struct ToneMeasure {
    double hz = 0;
    double amplitude = 0;
};

ToneMeasure measureTone(const std::vector<int16_t> &s, size_t from, size_t to, double rate)
{
    // The value -1 marks that no crossing has been found, which works because a real crossing time
    // is not negative.
    ToneMeasure m;
    double first = -1, last = -1, sumSquares = 0;
    int crossings = 0;
    for (size_t n = from; n < to; ++n) {
        sumSquares += double(s[n]) * s[n];
        if (n + 1 < to && s[n] < 0 && s[n + 1] >= 0) {
            // The straight line between the two samples gives the crossing: values -30 and 90 put
            // it at n + 30 / 120 = n + 0.25. The condition above makes the difference positive, so
            // the division is sound.
            const double t = double(n) + double(-s[n]) / double(s[n + 1] - s[n]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    // N crossings enclose N - 1 periods. With fewer than two, hz stays 0 and the caller's pitch
    // check fails instead of dividing by zero.
    if (crossings > 1) m.hz = (crossings - 1) * rate / (last - first);
    // The mean square of a sine is half its amplitude squared, hence the factor 2. The range must
    // not be empty.
    m.amplitude = std::sqrt(2.0 * sumSquares / double(to - from));
    return m;
}

}  // namespace

TEST(Trackosc2Program, SteadySinusoidThroughTrackexKeepsPitchAndLevel)
{
    if (!fileExists(programPath("trackex"))) GTEST_SKIP() << "trackex not built";
    TempDir dir;
    const double rate = 44100, hz = 440, amp = 10000;
    const size_t length = 44100;
    std::vector<float> tone(length);
    for (size_t n = 0; n < length; ++n) tone[n] = float(amp * std::sin(kTwoPi * hz * double(n) / rate));
    writeBytes(dir.file("tone.wav"), waveBytes({}, toShorts(tone)));
    writeBytes(dir.file("head.mq"), headerBytes(trackHeaderFields(44100, 1024, 0)));
    const RunResult analysis = runProgram(
        "trackex", {"100", dir.file("head.mq"), dir.file("tone.wav"), dir.file("tone.mq"), "0"});
    ASSERT_EQ(analysis.status, 0) << analysis.stdoutText;
    const ParsedTrackFile track = parseTrackFile(readBytes(dir.file("tone.mq")));
    ASSERT_TRUE(track.ok);
    // The number of frames is read from what trackex wrote, as the header handed to it was made
    // with a count of 0.
    const size_t frames = track.frames.size();

    for (const char *factor : {"1", "2"}) {
        SCOPED_TRACE(factor);
        const double stretch = std::atof(factor);
        const std::string out = dir.file(std::string("x") + factor + ".wav");
        const RunResult r = runProgram("trackosc2", {dir.file("tone.mq"), out, factor, factor});
        ASSERT_EQ(r.status, 0) << r.stdoutText;
        const std::vector<int16_t> samples = waveSamples16(readBytes(out));
        // The lead-in follows from an FFT length of 4096, not from the 1024 in the header given to
        // trackex. At factor 2 it is 1790 samples and each segment lasts 256.
        ASSERT_EQ(samples.size(), leadIn(4096, stretch) + (frames - 2) * size_t(128 * stretch));
        // The steady middle, away from the fade-in and the end of the analysis.
        const ToneMeasure m = measureTone(samples, samples.size() / 4, samples.size() * 3 / 4, rate);
        // The same 440 Hz is expected at both factors, since stretching must change the duration
        // and not the pitch. The margins are 0.44 Hz and 1 dB, about 12 percent in amplitude.
        EXPECT_NEAR(m.hz, hz, hz * 0.001);
        EXPECT_NEAR(20 * std::log10(m.amplitude / amp), 0.0, 1.0);
    }
}

TEST(Trackosc2Program, HarmonicToneThroughTrackexKeepsItsWaveform)
{
    if (!fileExists(programPath("trackex"))) GTEST_SKIP() << "trackex not built";
    TempDir dir;
    const double rate = 44100, f0 = 220;
    const int harmonics = 8;
    std::vector<float> tone(44100);
    for (size_t n = 0; n < tone.size(); ++n) tone[n] = float(harmonicSample(double(n), f0, harmonics, rate));
    writeBytes(dir.file("tone.wav"), waveBytes({}, toShorts(tone)));
    writeBytes(dir.file("head.mq"), headerBytes(trackHeaderFields(44100, 1024, 0)));
    const RunResult analysis = runProgram(
        "trackex", {"100", dir.file("head.mq"), dir.file("tone.wav"), dir.file("tone.mq"), "0"});
    ASSERT_EQ(analysis.status, 0) << analysis.stdoutText;
    const RunResult r = runProgram("trackosc2", {dir.file("tone.mq"), dir.file("out.wav"), "1", "1"});
    ASSERT_EQ(r.status, 0) << r.stdoutText;
    const std::vector<int16_t> samples = waveSamples16(readBytes(dir.file("out.wav")));
    const std::vector<double> y(samples.begin(), samples.end());
    ASSERT_GT(y.size(), 30000u);
    // The bound is lower than the 60 dB asked for with computed peaks, because here the peaks are
    // measured and the sound is rounded to 16 bits both before the analysis and after the
    // synthesis. The length check above keeps the range inside y.
    EXPECT_GT(waveformSnrDb(y, 5000, 30000, 0,
                            [&](double t) { return harmonicSample(t, f0, harmonics, rate); }),
              35.0);
}

namespace {

// The first sample whose magnitude reaches a tenth (−20 dB) of the largest.
size_t onsetSample(const std::vector<int16_t> &samples)
{
    int peak = 0;
    for (const int16_t s : samples) peak = std::max(peak, std::abs(int(s)));
    if (peak == 0) return samples.size();
    for (size_t n = 0; n < samples.size(); ++n)
        if (10 * std::abs(int(samples[n])) >= peak) return n;
    return samples.size();
}

// trackex (with options first) and trackosc2 at factor 1 over a recording; the resynthesis.
std::vector<int16_t> throughTracks(const TempDir &dir, const std::vector<float> &recording, double fminHz,
                                   const std::vector<std::string> &options)
{
    writeBytes(dir.file("in.wav"), waveBytes({}, toShorts(recording)));
    writeBytes(dir.file("head.mq"), headerBytes(trackHeaderFields(44100, 1024, 0)));
    std::remove(dir.file("in.mq").c_str());
    std::remove(dir.file("out.wav").c_str());
    std::vector<std::string> args = options;
    for (const std::string &a : {std::to_string(fminHz), dir.file("head.mq"), dir.file("in.wav"), dir.file("in.mq"),
                                 std::string("-60")})
        args.push_back(a);
    const RunResult analysis = runProgram("trackex", args);
    EXPECT_EQ(analysis.status, 0) << analysis.stdoutText;
    const RunResult r = runProgram("trackosc2", {dir.file("in.mq"), dir.file("out.wav"), "1", "1"});
    EXPECT_EQ(r.status, 0) << r.stdoutText;
    return waveSamples16(readBytes(dir.file("out.wav")));
}

}  // namespace

// An analysis from the first sample keeps the attack: a tone that starts at sample 0, and a click
// there, begin within 2 ms (88 samples) of it in the resynthesis at every FFT length.
TEST(Trackosc2Program, AnalysisFromTheFirstSampleKeepsTheOnset)
{
    if (!fileExists(programPath("trackex"))) GTEST_SKIP() << "trackex not built";
    TempDir dir;
    std::vector<float> burst(22050);
    for (size_t n = 0; n < burst.size(); ++n)
        burst[n] = float(8000 * (std::sin(kTwoPi * 660 * double(n) / 44100) + 0.5 * std::sin(kTwoPi * 1320 * double(n) / 44100)));
    // A click: a resonance of a few cycles struck at sample 0 (a lone impulse has a flat spectrum,
    // no peak for any track to follow).
    std::vector<float> click(11025, 0.0f);
    for (size_t n = 0; n < 400; ++n) click[n] = float(20000 * std::exp(-double(n) / 22) * std::sin(kTwoPi * 3000 * double(n) / 44100));
    for (int n = 512; n <= 8192; n *= 2) {
        SCOPED_TRACE(n);
        const double fmin = 352800.0 / n;  // gives an FFT of n points at 44.1 kHz
        const std::vector<int16_t> tone = throughTracks(dir, burst, fmin, {"-s"});
        ASSERT_GT(tone.size(), 10000u);
        EXPECT_LE(onsetSample(tone), 88u);
        const std::vector<int16_t> clicked = throughTracks(dir, click, fmin, {"-s"});
        ASSERT_GT(clicked.size(), 1000u);
        EXPECT_LE(onsetSample(clicked), 88u);
        if (n >= 2048) {
            // Without it the resynthesis starts where the usual first frame lies, n/4 − 129 in.
            EXPECT_GE(onsetSample(throughTracks(dir, burst, fmin, {})), size_t(n / 4 - 129));
        }
    }
}

// With threads the frames' samples are made on several of them and converted and written on one
// of its own, in pieces of many frames: the files and the console are those of one thread, for
// 16-bit output that clips and float output, over frames whose length the time factor keeps
// changing, and with silence before frame 0 or samples before the recording's start to leave out,
// either of them longer than a piece.
TEST(Trackosc2Program, TheThreadCountChangesNothingInTheFileOrTheMessages)
{
    TempDir dir;
    const struct { const char *name; bool isFloat; const char *ampfac; int32_t fftLength; int32_t leadFrames; } cases[] = {
        {"shorts.wav", false, "4", 1024, 0},
        {"floats.snd", true, "1", 1024, 0},
        {"leftout.wav", false, "1", 1024, 300},  // frame 0 lies 300 frames before the start
        {"silence.wav", false, "1", 1 << 18, 0}, // frame 0 lies 511 frames after it
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HeaderFields header = trackHeaderFields(44100, c.fftLength, 400);
        header.harmonic_count = c.leadFrames;
        const std::string in = writeTrackFile(dir, std::string(c.name) + ".mq", header, steadyTrack(400, 700, 9000, 44100));
        Bytes first;
        std::string firstText;
        for (const char *threads : {"1", "2", "8"}) {
            SCOPED_TRACE(threads);
            const std::string out = dir.file(std::string(threads) + c.name);
            std::vector<std::string> args{in, out, "1", "2.5", c.ampfac};
            if (c.isFloat) args.insert(args.begin(), "-f");
            RunOptions options;
            options.env = {{"VESKA_THREADS", threads}};
            const RunResult r = runProgram("trackosc2", args, options);
            ASSERT_EQ(r.status, 0) << r.stdoutText << r.stderrText;
            std::string text = r.stdoutText;
            for (size_t at; (at = text.find(out)) != std::string::npos;) text.replace(at, out.size(), "OUT");
            if (first.empty()) {
                first = readBytes(out);
                firstText = text;
                ASSERT_GT(first.size(), 50000u);
                if (std::string(c.ampfac) == "4") {
                    ASSERT_NE(text.find("clipped samples"), std::string::npos) << text;
                }
                continue;
            }
            EXPECT_TRUE(readBytes(out) == first);
            EXPECT_EQ(text, firstText);
        }
    }
}
