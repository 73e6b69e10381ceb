// SPDX-License-Identifier: GPL-3.0-or-later
// trackex: parameters, messages and the files it writes; its peak picking and matching in process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "dsp/fft.h"
#include "dsp/vector_decibels.h"
#include "programs/trackex/frame_chain.h"
#include "programs/trackex/peak_matching.h"
#include "programs/trackex/residual.h"
#include "programs/trackex/spectrum_peaks.h"
#include "fileio/descriptor.h"
#include "sound/sound_input.h"
#include "tests/support/bytes.h"
#include "tests/support/header_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/track_fixtures.h"

using namespace veska;

using testing::EndsWith;
using testing::HasSubstr;

namespace {

// The values deliberately differ from what trackex writes: rate 44100 against sounds at 22050, FFT
// length 256 against 2048, format "full" against "MQ". A test that finds the sound file's figures
// in the output therefore knows they were not copied from the headfile.
HeaderFields headfileFields(float sampleRateHz = 44100.0f)
{
    HeaderFields h;
    // Order matters, since tests read these texts by position: index 7 is the analysis format,
    // which becomes "MQ" in the output, and index 9 is the date, which carries its own newline.
    h.texts = {"ZEB", "flute", "May 1999", "A3", "mf", "light", "all", "full", "a test", "Mon May  3 10:00:00 1999\n"};
    h.sample_rate = sampleRateHz;
    h.fundamental = 220.0f;
    h.fft_length = 256;
    h.harmonic_count = 50;
    h.frame_count = 99;
    return h;
}

// Samples are rounded to the nearest integer and cast without clamping, so the amplitude has to
// stay within 32767.
std::vector<int16_t> toneShorts(size_t count, double hz, double rateHz, double amplitude = 8000.0)
{
    std::vector<int16_t> s(count);
    for (size_t i = 0; i < count; ++i) s[i] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * double(i) / rateHz)));
    return s;
}

// The headfile bytes are kept from before and after the run so that a test can check the program
// left its input alone.
struct TrackexRun {
    RunResult result;
    ParsedTrackFile output;
    Bytes headBefore, headAfter;
};

// Runs trackex in dir on a sound file of the given name and bytes, with the standard headfile.
TrackexRun runTrackex(const TempDir &dir, const std::string &soundName, const Bytes &sound, const std::string &fmin,
               const std::string &threshold, bool swapFlag = false, float headRateHz = 44100.0f)
{
    // The folder belongs to the caller and must outlive the run, because the tests go on to read
    // out.mq from it. Two runs in one folder would overwrite each other's head.an and out.mq.
    TrackexRun run;
    run.headBefore = headerBytes(headfileFields(headRateHz));
    writeBytes(dir.file("head.an"), run.headBefore);
    writeBytes(dir.file(soundName), sound);
    std::vector<std::string> args;
    // The option has to come before the five positional arguments, whose order is fmin, headfile,
    // sound, output, threshold.
    if (swapFlag) args.push_back("-x");
    for (const std::string &a : {fmin, dir.file("head.an"), dir.file(soundName), dir.file("out.mq"), threshold})
        args.push_back(a);
    run.result = runProgram("trackex", args);
    // The output is parsed whatever the exit status was, so callers assert first the status and
    // then output.ok before they look at any parsed field.
    run.output = parseTrackFile(readBytes(dir.file("out.mq")));
    run.headAfter = readBytes(dir.file("head.an"));
    return run;
}

WaveFields waveAt(uint32_t rateHz)
{
    WaveFields fields;
    fields.rateHz = rateHz;
    return fields;
}

// The remainder lies in [-pi, pi], so two phases that differ by almost a whole turn compare as
// close: 6.28 becomes about -0.003. Phase tests wrap the difference, not each phase by itself.
double wrapped(double phase)
{
    return std::remainder(phase, 2 * M_PI);
}

}  // namespace

// The figures in the expected text follow from 1000 samples at 22050 Hz: 1000 / 128 gives 7 whole
// frames, 22050 / 2048 gives the base frequency 10.766602, 128 / 22050 gives 0.00580 s a frame,
// and 6 of those steps give the duration 0.035.
TEST(TrackexProgram, PrintsItsRunAndWritesTheHeaderFromTheParameters)
{
    TempDir dir;
    const TrackexRun run = runTrackex(dir, "tone.wav", waveBytes(waveAt(22050), toneShorts(1000, 440, 22050)), "100", "30");
    ASSERT_EQ(run.result.status, 0) << run.result.stdoutText;
    ASSERT_TRUE(run.output.ok);
    // The time of the run cannot be known in advance, so it is taken from the output file and put
    // into the expected messages. This also proves that the file and the printed text carry the
    // same date.
    const std::string date = run.output.texts[9];
    EXPECT_THAT(date, EndsWith("\n"));
    // Twenty-four characters of date and time plus the newline. The message adds a newline of its
    // own, which makes the blank line after it.
    EXPECT_EQ(date.size(), 25u);
    const std::string expected = std::string() +
        "TRACKEX: McAulay and Quatieri partial-tracking analysis\n"
        "WIN32 port v1.0 ZEB January 2000\n"
        "Begin trackex: Spectrum peak tracking of file " + dir.file("tone.wav") + "\n\n"
        " input file type is wav\n"
        "Input file is monaural (thank you!).\n"
        "\nheader data read in\n"
        "Performer is ZEB\n"
        "Instrument is a flute\n"
        "Recorded on May 1999\n"
        "Pitch played is A3\n"
        "Dynamic level is mf\n"
        "Vibrato used: light\n"
        "File contains all of tone\n"
        "Analysis format is: MQ\n"
        "Signal sample rate is (taken as):  22050\n"
        "No. of channels is 1\n"
        "Comments: a test\n"
        "Write output data to file " + dir.file("out.mq") + "\n\n"
        "Analysis parameters are:\n"
        "Analysis threshold is 30.00 dB\n"
        "Length of FFT used in analysis is 2048\n"
        "Base frequency of FFT is 10.766602\n"
        "Time between analysis frames is 0.00580 seconds\n"
        "Analyze 7 frames\n"
        "File duration is 0.035\n"
        "Analysis begun at " + date + "\n"
        "initialization stage complete.\n"
        "Total frames to compute =7\n"
        "0 out of 7 frames remain to be processed      \r"
        "\nMQ Analysis completed.\n";
    EXPECT_EQ(run.result.stdoutText, expected);
    EXPECT_EQ(run.result.stderrText, "");
    // The headfile only lends its texts.
    EXPECT_EQ(run.headAfter, run.headBefore);
    // The date at index 9 is left out, having been checked above.
    const std::vector<std::string> texts(run.output.texts.begin(), run.output.texts.begin() + 9);
    EXPECT_EQ(texts, (std::vector<std::string>{"ZEB", "flute", "May 1999", "A3", "mf", "light", "all", "MQ", "a test"}));
    // This header field carries the analysis threshold given on the command line, here 30 dB.
    EXPECT_EQ(run.output.interp_factor, 30.0f);
    // The tone itself reaches 8000, so this value is not measured from the sound.
    EXPECT_EQ(run.output.peak, 20000.0f);
    EXPECT_EQ(run.output.harmonic_count, 0);
    EXPECT_EQ(run.output.channel_count, 1);
}

// 60 for -60: a 440 Hz tone of amplitude 8000 is stored near 54 dB after pre-emphasis, so no peak
// passes and the run writes frames without a track. It still succeeds, and says so; 54 passes.
TEST(TrackexProgram, AThresholdAboveEveryPeakWarnsThatThereAreNoTracks)
{
    const Bytes tone = waveBytes(waveAt(22050), toneShorts(1000, 440, 22050));
    const struct {
        const char *threshold;
        const char *stderrText;
    } cases[] = {
        {"60", "trackex: warning: the analysis has no tracks: no peak above the threshold of 60.00 dB went on into "
               "the next frame\n(the threshold is 20 log10 of half a peak's amplitude, in 16-bit sample units after "
               "pre-emphasis: a full-scale sine is near 84 dB; -60 leaves the choice to the floor 50 dB below each "
               "frame's strongest peak)\n"},
        {"54", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.threshold);
        TempDir dir;
        const TrackexRun run = runTrackex(dir, "tone.wav", tone, "100", c.threshold);
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.stderrText, c.stderrText);
        ASSERT_TRUE(run.output.ok);
        EXPECT_EQ(run.output.frames.size(), 6u);
    }
}

// Sample rate over fmin is 220.5, 882 and about 132.2 in the three kinds of row, and the FFT
// lengths are 2048, 8192 and 1024. The frame count is the number of whole 128-sample hops: 1000
// samples give 7, 300 give 2 and 127 give none.
TEST(TrackexProgram, DerivesFftLengthAndFrameCountFromRateFminAndLength)
{
    const struct {
        const char *what;
        std::string soundName;
        Bytes sound;
        std::string fmin;
        bool swapFlag;
        int fftLength;
        int frames;  // L; the file holds L - 1 of them
        float sampleRateHz;
    } cases[] = {
        {"22050 Hz, fmin 100", "a.wav", waveBytes(waveAt(22050), toneShorts(1000, 440, 22050)), "100", false, 2048, 7, 22050},
        {"44100 Hz, fmin 50", "a.wav", waveBytes(waveAt(44100), toneShorts(1000, 440, 44100)), "50", false, 8192, 7, 44100},
        {"fewer than 128 samples", "a.wav", waveBytes(waveAt(22050), toneShorts(127, 440, 22050)), "100", false, 2048, 0, 22050},
        // The headfile says 44100; raw samples are taken at 22050 all the same.
        {"raw .sh", "a.sh", rawShortBytes(toneShorts(1000, 440, 22050)), "100", false, 2048, 7, 22050},
        {"raw .sh swapped with -x", "a.sh", rawShortBytes(toneShorts(1000, 440, 22050), true), "100", true, 2048, 7, 22050},
        {"Sun/NeXT at 8000", "a.snd", sunBytes(8000, 1, toneShorts(300, 440, 8000)), "60.5", false, 1024, 2, 8000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case keeps an out.mq left by an earlier case from passing for this
        // one's.
        TempDir dir;
        const TrackexRun run = runTrackex(dir, c.soundName, c.sound, c.fmin, "20", c.swapFlag);
        ASSERT_EQ(run.result.status, 0) << run.result.stdoutText;
        ASSERT_TRUE(run.output.ok);
        EXPECT_THAT(run.result.stdoutText, HasSubstr("Length of FFT used in analysis is " + std::to_string(c.fftLength) + "\n"));
        EXPECT_THAT(run.result.stdoutText, HasSubstr("Analyze " + std::to_string(c.frames) + " frames\n"));
        EXPECT_THAT(run.result.stdoutText, EndsWith("\nMQ Analysis completed.\n"));
        EXPECT_EQ(run.output.fft_length, c.fftLength);
        EXPECT_EQ(run.output.frame_count, c.frames);
        // The test for more than one frame keeps 0 - 1 from turning into a huge unsigned size.
        EXPECT_EQ(run.output.frames.size(), size_t(c.frames > 1 ? c.frames - 1 : 0));
        EXPECT_EQ(run.output.sample_rate, c.sampleRateHz);
        // These comparisons are exact, so the expected values are worked out in float and in this
        // order of operations; doing the same sums in double could differ in the last bit.
        EXPECT_EQ(run.output.fundamental, c.sampleRateHz / float(c.fftLength));
        EXPECT_EQ(run.output.frame_period, 128.0f / c.sampleRateHz);
        // Duration runs from the first frame to the last, one step fewer than there are frames: 7
        // frames at 22050 Hz give 6 * 128 / 22050, about 0.0348 s.
        EXPECT_EQ(run.output.duration, float(c.frames - 1) * (128.0f / c.sampleRateHz));
        EXPECT_EQ(run.headAfter, run.headBefore);
    }
}

TEST(TrackexProgram, RawSamplesNeedTheSwapFlagToReadSwappedBytes)
{
    // The same tone read with and without -x gives the same file when the bytes match the flag.
    TempDir plain, swapped;
    // 4000 samples make 31 hops, enough for frame 5, looked at below, to lie inside the tone.
    const std::vector<int16_t> tone = toneShorts(4000, 440, 22050);
    const TrackexRun a = runTrackex(plain, "a.sh", rawShortBytes(tone), "100", "20");
    const TrackexRun b = runTrackex(swapped, "a.sh", rawShortBytes(tone, true), "100", "20", true);
    ASSERT_TRUE(a.output.ok && b.output.ok);
    Bytes fa = readBytes(plain.file("out.mq")), fb = readBytes(swapped.file("out.mq"));
    // Past the header (whose analysis date may differ by a second) the frames are identical.
    EXPECT_EQ(Bytes(fa.begin() + long(a.output.headerBytes), fa.end()), Bytes(fb.begin() + long(b.output.headerBytes), fb.end()));
    // Without this, two files with no peaks at all would also compare equal.
    EXPECT_GT(a.output.frames[5].size(), 0u);
}

TEST(TrackexProgram, RefusalsPrintOneMessageAndExitWithStatusOne)
{
    const std::string banner = "TRACKEX: McAulay and Quatieri partial-tracking analysis\nWIN32 port v1.0 ZEB January 2000\n";
    const Bytes sound = waveBytes(waveAt(22050), toneShorts(1000, 440, 22050));
    const std::string fminMessage = "Error: fmin must give an FFT length between 16 and 65536\n";
    const struct {
        const char *what;
        std::vector<std::string> args;  // $ stands for the test folder
        std::string stdoutEnd;
        std::string stderrText;
    } cases[] = {
        {"fmin 0", {"0", "$/head.an", "$/a.wav", "$/out.mq", "20"}, fminMessage, ""},
        {"negative fmin", {"-x", "-5", "$/head.an", "$/a.wav", "$/out.mq", "20"}, fminMessage, ""},
        {"fmin text reads as 0", {"low", "$/head.an", "$/a.wav", "$/out.mq", "20"}, fminMessage, ""},
        {"FFT over 65536", {"0.5", "$/head.an", "$/a.wav", "$/out.mq", "20"}, fminMessage, ""},
        {"FFT under 16", {"20000", "$/head.an", "$/a.wav", "$/out.mq", "20"}, fminMessage, ""},
        {"missing sound", {"100", "$/head.an", "$/none.wav", "$/out.mq", "20"},
         "trackex: cannot open input sound file $/none.wav\n\n", ""},
        {"an analysis as the sound", {"100", "$/head.an", "$/head.an", "$/out.mq", "20"},
         "$/head.an is an analysis file, not a sound file\n", ""},
        {"missing headfile", {"100", "$/none.an", "$/a.wav", "$/out.mq", "20"},
         "trackex: cannot open header file $/none.an\n\n", ""},
        {"short headfile", {"100", "$/short.an", "$/a.wav", "$/out.mq", "20"},
         "Analysis file header is invalid. Abort\n", ""},
        {"output not creatable", {"100", "$/head.an", "$/a.wav", "$/no/out.mq", "20"},
         "cannot create MQ output file $/no/out.mq\nNo such file or directory\n\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeBytes(dir.file("head.an"), headerBytes(headfileFields()));
        writeBytes(dir.file("short.an"), Bytes(39, 'x'));
        writeBytes(dir.file("a.wav"), sound);
        auto expand = [&](std::string s) {
            for (size_t at; (at = s.find('$')) != std::string::npos;) s.replace(at, 1, dir.path);
            return s;
        };
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(expand(a));
        const RunResult r = runProgram("trackex", args);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.stdoutText, EndsWith(expand(c.stdoutEnd)));
        EXPECT_EQ(r.stderrText, c.stderrText);
        if (c.stdoutEnd == fminMessage) {
            EXPECT_FALSE(fileExists(dir.file("out.mq")));
        }
    }

    const std::string usage = "Usage: " + programPath("trackex") +
                              " [-x] [-s] [-r residual] fmin headfile sndfile outfile.mq threshold(dB)\n"
                              "       where '-x' means exchange byte order for '.fp' or '.sh' files.\n"
                              "       '-s' analyses from the first sample: frames over silence before it, so\n"
                              "       that the resynthesis keeps the attack.\n"
                              "       '-r residual' also writes what the tracks leave out (the noise), as band\n"
                              "       energies per frame, to the file residual (trackosc2 -r plays it).\n";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"100", "h", "s", "o"}, {"-x", "100", "h", "s", "o"},
          {"-r", "res", "100", "h", "s", "o"}}) {
        const RunResult r = runProgram("trackex", args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.stdoutText, banner + usage);
    }
    const RunResult bad = runProgram("trackex", {"-y", "100", "h", "s", "o", "20"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.stderrText, programPath("trackex") + ": unknown option flag");
}

// Follows a single partial through its whole life: a birth one frame before it sounds, a run of
// linked peaks, and one death after it fades. The tone lies at about 1004.5 Hz, a third of a bin
// away from the nearest bin centre.
TEST(TrackexProgram, SteadySinusoidBetweenBinsGivesOneTrack)
{
    // Raw floats at 22050 Hz are taken as they are. A tone at bin 93.3 of 2048 with smooth 20 ms
    // ends fills the first half second; silence follows.
    const double rate = 22050, binHz = rate / 2048, hz = 93.3 * binHz, amplitude = 8000;
    // 441 samples are 20 ms at 22050 Hz. The tone covers about 86 hops out of 172, which leaves a
    // long silent stretch in which no further record may appear.
    const size_t total = 22050, toneEnd = 11025, fade = 441;
    std::vector<float> samples(total, 0.0f);
    for (size_t i = 0; i < toneEnd; ++i) {
        // Raised-cosine ends: the gain starts at 0, reaches 1 after 441 samples, and falls the
        // same way before toneEnd. An abrupt edge would spread energy over the spectrum and could
        // start extra tracks.
        double gain = 1.0;
        if (i < fade) gain = 0.5 - 0.5 * std::cos(M_PI * double(i) / fade);
        if (i >= toneEnd - fade) gain = 0.5 - 0.5 * std::cos(M_PI * double(toneEnd - i) / fade);
        samples[i] = float(gain * amplitude * std::cos(2 * M_PI * hz * double(i) / rate + 0.3));
    }
    TempDir dir;
    const TrackexRun run = runTrackex(dir, "tone.fp", rawFloatBytes(samples), "100", "30");
    ASSERT_EQ(run.result.status, 0) << run.result.stdoutText;
    ASSERT_TRUE(run.output.ok);
    const std::vector<TrackFrameFields> &frames = run.output.frames;
    // 22050 / 128 gives 172 whole frames, and the file holds one fewer.
    ASSERT_EQ(frames.size(), total / 128 - 1);

    const double turn = 2 * M_PI * hz * 128 / rate;  // phase step per frame
    // Frame 0 holds births: a record of amplitude 0 placed one hop before the partial's first
    // peak, at that peak's frequency. Links are 1-based positions in the next frame, so 1 means
    // its first record.
    ASSERT_EQ(frames[0].size(), 1u);
    EXPECT_EQ(frames[0][0].amp, 0.0f);
    EXPECT_EQ(frames[0][0].link, 1);
    ASSERT_EQ(frames[1].size(), 1u);
    EXPECT_EQ(frames[0][0].freq, frames[1][0].freq);
    // Recorded phase falls by one hop's turn from each frame to the next, so the birth, one hop
    // earlier, has the first peak's phase plus that turn.
    EXPECT_NEAR(wrapped(frames[0][0].phase - frames[1][0].phase - 2 * M_PI * frames[1][0].freq * 128 / rate), 0.0, 1e-5);

    // Frames 5 to 75 see only the steady tone through the whole window.
    const double omega = 2 * M_PI * hz / rate;
    // The gain of the pre-emphasis filter x[n] - 0.95 x[n-1] at the tone's frequency. With omega
    // about 0.286 it comes to about 0.28, so an amplitude of 8000 is expected as roughly 2260.
    const double emphasisGain = std::hypot(1 - 0.95 * std::cos(omega), 0.95 * std::sin(omega));
    for (size_t r = 5; r <= 75; ++r) {
        SCOPED_TRACE(r);
        ASSERT_EQ(frames[r].size(), 1u);
        EXPECT_EQ(frames[r][0].link, 1);
        // Two hundredths of a bin is about 0.2 Hz, which a picker that merely reported the bin
        // centre, 0.3 bins off, would miss widely.
        EXPECT_NEAR(frames[r][0].freq, hz, 0.02 * binHz);
        // Interpolating the complex value between bins loses a little of the magnitude.
        EXPECT_NEAR(frames[r][0].amp / (amplitude * emphasisGain), 1.0, 0.02);
        // Frame 76 is outside the steady stretch, so the last comparison is between frames 74 and
        // 75. The turn is 93.3 * 128 / 2048, about 5.83 turns, which is why the difference has to
        // be wrapped.
        if (r < 75) {
            EXPECT_NEAR(wrapped(frames[r + 1][0].phase - frames[r][0].phase + turn), 0.0, 1e-3);
        }
    }

    // The track ends with one death (amplitude 0, link 0); nothing follows it.
    size_t last = 0;
    for (size_t r = 0; r < frames.size(); ++r) {
        EXPECT_LE(frames[r].size(), 1u) << r;
        // Only records with an amplitude count as sounding; a death has amplitude 0 and must not
        // move the end of the track.
        if (!frames[r].empty() && frames[r][0].amp != 0.0f) last = r;
    }
    // Stops the test before it reads past the end should the track run to the last frame and leave
    // no room for a death.
    ASSERT_LT(last + 1, frames.size());
    EXPECT_GT(last, 75u);
    ASSERT_EQ(frames[last + 1].size(), 1u);
    EXPECT_EQ(frames[last + 1][0].amp, 0.0f);
    EXPECT_EQ(frames[last + 1][0].link, 0);
    EXPECT_EQ(frames[last + 1][0].freq, frames[last][0].freq);
    for (size_t r = last + 2; r < frames.size(); ++r) EXPECT_TRUE(frames[r].empty()) << r;
}

// Checks what must hold for any output, not exact values: records ascend in frequency within a
// frame, a sounding record links onward, links stay inside the next frame, and no two records
// share a successor.
TEST(TrackexProgram, FramesOfAToneWithVibratoKeepTheFileInvariants)
{
    const std::vector<float> tone = harmonicTone(196, 22050, 33075, {9000, 5000, 3000, 2000, 1200, 700}, 0.03, 5.5);
    TempDir dir;
    const TrackexRun run = runTrackex(dir, "tone.wav", waveBytes(waveAt(22050), toShorts(tone)), "100", "20");
    ASSERT_EQ(run.result.status, 0) << run.result.stdoutText;
    ASSERT_TRUE(run.output.ok);
    const std::vector<TrackFrameFields> &frames = run.output.frames;
    ASSERT_EQ(frames.size(), 33075u / 128 - 1);
    // No peak can precede the first frame, so it holds nothing but births.
    for (const TrackRecordFields &r : frames[0]) EXPECT_EQ(r.amp, 0.0f);
    EXPECT_GE(frames[0].size(), 6u);
    size_t nonzero = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE(f);
        const TrackFrameFields &frame = frames[f];
        // One counter for each record of the next frame, counting the links that point to it. The
        // last frame has no successor, so its list is empty and its links are not followed.
        std::vector<int> targeted(f + 1 < frames.size() ? frames[f + 1].size() : 0, 0);
        for (size_t i = 0; i < frame.size(); ++i) {
            if (i > 0) {
                EXPECT_LE(frame[i - 1].freq, frame[i].freq);
            }
            if (frame[i].amp != 0.0f) {
                ++nonzero;
                // A sounding partial is always followed by something, either its next peak or its
                // death, so link 0 is left to records of amplitude 0. This holds for the last
                // frame of the file as well, whose links lead to a frame that is not written.
                EXPECT_GE(frame[i].link, 1);
            }
            if (f + 1 < frames.size() && frame[i].link >= 1) {
                // An assertion, not an expectation, because the next line uses the link as an
                // index.
                ASSERT_LE(size_t(frame[i].link), targeted.size());
                ++targeted[size_t(frame[i].link - 1)];
            }
        }
        for (int count : targeted) EXPECT_LE(count, 1);
    }
    // Six partials over 257 frames could give 1542 sounding records; asking for more than 1200
    // keeps the checks above from passing on a nearly empty file.
    EXPECT_GT(nonzero, 6 * 200u);
}

// Frames are analysed on as many threads as VESKA_THREADS says and matched in frame order: the file
// and the messages are the same whatever the count, over several batches of frames, and a count that
// is not a whole number from 1 up is passed over for the machine's.
TEST(TrackexProgram, TheThreadCountChangesNothingInTheFileOrTheMessages)
{
    // Four seconds make 689 whole hops, of which the file holds 688.
    std::vector<float> sound = harmonicTone(220, 22050, 22050 * 4, {6000, 3000, 2000, 1000}, 0.02, 5.0);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> hiss(-300.0f, 300.0f);
    // Noise in the second half adds irregular weak peaks, and the threshold of -20 dB lets many
    // through, so the frames are not all alike in content. The seed is fixed, so the sound is the
    // same on every run of the test.
    for (size_t i = sound.size() / 2; i < sound.size(); ++i) sound[i] += hiss(random);
    const Bytes wave = waveBytes(waveAt(22050), toShorts(sound));
    // The analysis date is the only thing that may differ between runs.
    const auto withoutDate = [](std::string text) {
        // Cuts from the label up to the newline and leaves the rest in place. A text without the
        // label comes back unchanged.
        const size_t at = text.find("Analysis begun at ");
        if (at != std::string::npos) text.erase(at, text.find('\n', at) - at);
        return text;
    };
    TempDir firstDir;
    // Headfile and sound are shared by all runs, so their paths read the same in every message;
    // the output path alone changes from run to run.
    const std::string head = firstDir.file("head.an"), wav = firstDir.file("a.wav");
    writeBytes(head, headerBytes(headfileFields()));
    writeBytes(wav, wave);
    std::string firstText;
    Bytes firstFrames;
    // 1, 2 and 5 are taken as thread counts; "0" and "many" are passed over, and the run must
    // still succeed with the same result.
    for (const char *threads : {"1", "2", "5", "0", "many"}) {
        SCOPED_TRACE(threads);
        TempDir dir;
        RunOptions options;
        options.env = {{"VESKA_THREADS", threads}};
        const RunResult r = runProgram("trackex", {"100", head, wav, dir.file("out.mq"), "-20"}, options);
        ASSERT_EQ(r.status, 0) << r.stdoutText << r.stderrText;
        const Bytes file = readBytes(dir.file("out.mq"));
        const ParsedTrackFile parsed = parseTrackFile(file);
        ASSERT_TRUE(parsed.ok);
        ASSERT_EQ(parsed.frames.size(), 22050u * 4 / 128 - 1);
        // The header holds the analysis date, so the comparison starts after it.
        const Bytes frames(file.begin() + long(parsed.headerBytes), file.end());
        std::string text = r.stdoutText;
        const size_t named = text.find(dir.file("out.mq"));
        ASSERT_NE(named, std::string::npos);
        // The output lies in a folder of its own for each run, so its path is reduced to the bare
        // name before the messages are compared.
        text.replace(named, dir.file("out.mq").size(), "out.mq");
        // The run with one thread is the reference for the others. The frame count asserted above
        // means its bytes cannot be empty, so this branch is taken once.
        if (firstFrames.empty()) {
            firstFrames = frames;
            firstText = withoutDate(text);
            continue;
        }
        EXPECT_TRUE(frames == firstFrames);
        EXPECT_EQ(withoutDate(text), firstText);
    }
}

// ---- Peak picking, in process -------------------------------------------------------------

namespace {

// A spectrum of n bins, of which the lower half is searched. Tests set re and im and leave power
// at zero: it is working space that pickPeaks fills, though its size also tells how many bins
// there are.
struct Spectrum {
    std::vector<float> re, im, power;
    explicit Spectrum(size_t n) : re(n, 0.0f), im(n, 0.0f), power(n / 2, 0.0f) {}
};

// The default rate makes the arithmetic plain: 6400 Hz over 64 bins is 100 Hz a bin. The spectrum
// is not const because the picker writes to its power array.
std::vector<SpectrumPeak> peaksOf(Spectrum &s, float thresholdDb, float rate = 6400.0f)
{
    std::vector<SpectrumPeak> peaks;
    pickPeaks(s.re.data(), s.im.data(), s.power, rate, thresholdDb, peaks);
    return peaks;
}

// The rule written out over a full dB spectrum, as a reference for the comparisons-only picker.
std::vector<SpectrumPeak> referencePeaks(const Spectrum &s, float thresholdDb, float rate)
{
    const size_t half = s.power.size(), n = 2 * half;
    std::vector<float> db(half);
    for (size_t j = 0; j < half; ++j) db[j] = powerDb(s.re[j] * s.re[j] + s.im[j] * s.im[j]);
    // The search for the loudest bin starts at bin 1, so a large value at bin 0 cannot lift the
    // floor. Starting from -1000 keeps the floor finite for silence, whose bins are all minus
    // infinity and so never rise above it.
    float m = -1000.0f;
    for (size_t j = 1; j < half; ++j)
        if (db[j] >= m) m = db[j];
    // The floor is the higher of the threshold and 50 dB below the loudest bin. With a loudest bin
    // of 100 dB and a threshold of 10 the floor is 50; with a loudest bin of 50.4 dB the threshold
    // rules.
    float floor = m - 50.0f;
    if (thresholdDb > floor) floor = thresholdDb;
    std::vector<SpectrumPeak> peaks;
    // Bins 0 and half - 1 lack a neighbour on one side and are never candidates.
    for (size_t c = 1; c + 1 < half; ++c) {
        const float l = db[c - 1], x = db[c], r = db[c + 1];
        // Equal neighbours are allowed, so each bin of a plateau is a peak, while a bin exactly on
        // the floor is not.
        if (!(x >= l && x >= r && x > floor)) continue;
        // The offset of the top of a parabola through the three dB values. For 20, 40, 40 it is
        // 0.5 * -20 / -20 = 0.5, half a bin upward.
        float d = 0.5f * (l - r) / (l - 2.0f * x + r);
        // Three equal values give 0 / 0, and a silent neighbour brings in minus infinity. The peak
        // then stays at its centre if both sides are equal, or else moves half a bin toward the
        // louder side.
        if (!std::isfinite(d)) d = l == r ? 0.0f : (l < r ? 0.5f : -0.5f);
        d = std::fmin(0.5f, std::fmax(-0.5f, d));
        // Real and imaginary parts are interpolated separately at the same offset, and amplitude
        // and phase come from the result, so the two belong to the same point between bins.
        const float xr = s.re[c] - 0.25f * d * (s.re[c - 1] - s.re[c + 1]);
        const float xi = s.im[c] - 0.25f * d * (s.im[c - 1] - s.im[c + 1]);
        // The magnitude is doubled because a real signal puts half of its amplitude into the
        // mirrored negative frequency.
        peaks.push_back({2.0f * std::sqrt(xr * xr + xi * xi), (float(c) + d) * rate / float(n), std::atan2(xi, xr)});
    }
    return peaks;
}

}  // namespace

TEST(TrackexPeakPicking, SilenceEqualNeighboursFloorAndEdgeBins)
{
    {
        SCOPED_TRACE("digital silence");
        Spectrum s(64);
        // The threshold is put far below any real level, so it cannot be what keeps the zero bins
        // out.
        EXPECT_TRUE(peaksOf(s, -2000.0f).empty());
    }
    {
        SCOPED_TRACE("two equal neighbouring bins give two peaks at one frequency");
        Spectrum s(64);
        s.re[9] = s.re[12] = 10.0f;
        // Bin 10 sees 20, 40, 40 dB and moves up by half a bin; bin 11 sees 40, 40, 20 and moves
        // down by half. Both land on 10.5 bins, 1050 Hz, and both are kept.
        s.re[10] = s.re[11] = 100.0f;
        const std::vector<SpectrumPeak> p = peaksOf(s, 0.0f);
        ASSERT_EQ(p.size(), 2u);
        EXPECT_EQ(p[0].freq, p[1].freq);
        EXPECT_EQ(p[0].freq, 10.5f * 100.0f);
    }
    {
        SCOPED_TRACE("a loud partial lifts the floor 50 dB below it");
        Spectrum s(64);
        s.re[5] = 100000.0f;  // 100 dB
        s.re[20] = 330.0f;    // 50.4 dB: kept
        s.re[25] = 300.0f;    // 49.5 dB: above the threshold, below the floor
        const std::vector<SpectrumPeak> p = peaksOf(s, 10.0f);
        ASSERT_EQ(p.size(), 2u);
        EXPECT_EQ(p[0].freq, 500.0f);
        EXPECT_EQ(p[1].freq, 2000.0f);
        // Both neighbours are zero, so the offset is 0 and the amplitude is exactly twice the
        // bin's magnitude.
        EXPECT_EQ(p[0].amp, 200000.0f);
        // Without the loud bin the loudest is 50.4 dB, the relative floor drops to about 0.4 dB
        // and the threshold of 10 takes over, so the bin of 49.5 dB comes back.
        s.re[5] = 0.0f;
        EXPECT_EQ(peaksOf(s, 10.0f).size(), 2u);
        EXPECT_EQ(peaksOf(s, 49.6f).size(), 1u);  // the threshold is strict and absolute
    }
    {
        SCOPED_TRACE("bins 0 and N/2 - 1 are never peaks");
        Spectrum s(64);
        // With 64 bins the searched half ends at bin 31, so these two are its first and last.
        // Their neighbours are silent and cannot become peaks in their place.
        s.re[0] = 1000.0f;
        s.im[31] = 1000.0f;
        EXPECT_TRUE(peaksOf(s, 0.0f).empty());
    }
    {
        SCOPED_TRACE("a plateau of three equal bins sits on its centre");
        Spectrum s(64);
        // The outer bins of the plateau move half a bin inward, to 7.5 and 8.5; the middle one has
        // equal neighbours and stays at 8, which is 800 Hz.
        s.re[7] = s.re[8] = s.re[9] = 50.0f;
        const std::vector<SpectrumPeak> p = peaksOf(s, 0.0f);
        ASSERT_EQ(p.size(), 3u);
        EXPECT_EQ(p[1].freq, 800.0f);
        EXPECT_EQ(p[1].amp, 100.0f);
    }
}

TEST(TrackexPeakPicking, ComparingMagnitudesGivesTheSamePeaksAsComparingDecibels)
{
    // Spectra built from a few values, some nudged by one ulp, so that neighbouring bins are often
    // equal or equal in dB while their magnitudes differ; zeros give minus infinity.
    std::mt19937 random(7);
    const float values[] = {0.0f, 1.0f, 3.5f, 1000.0f, 1e-20f, 12345.678f};
    for (int trial = 0; trial < 200; ++trial) {
        Spectrum s(256);
        for (size_t j = 0; j < s.re.size(); ++j) {
            float v = values[random() % 6];
            // Moves a third of the values to the next float up. Such a pair differs in magnitude
            // but can round to the same dB value, where comparing powers alone would find one peak
            // and comparing decibels two.
            if (random() % 3 == 0) v = std::nextafter(v, 1e30f);
            // The sign changes the phase and the interpolated value but not the power, so it
            // varies the result without breaking ties.
            s.re[j] = (random() % 2) ? v : -v;
            s.im[j] = (random() % 4 == 0) ? values[random() % 6] : 0.0f;
        }
        const float threshold = trial % 2 ? -500.0f : 20.0f;
        const std::vector<SpectrumPeak> got = peaksOf(s, threshold, 44100.0f);
        const std::vector<SpectrumPeak> want = referencePeaks(s, threshold, 44100.0f);
        ASSERT_EQ(got.size(), want.size()) << trial;
        for (size_t i = 0; i < got.size(); ++i) {
            // Exact equality is intended: any rearrangement of the float arithmetic in the picker
            // can make these fail, even when the peaks are as good as before.
            EXPECT_EQ(got[i].freq, want[i].freq);
            EXPECT_EQ(got[i].amp, want[i].amp);
            EXPECT_EQ(got[i].phase, want[i].phase);
        }
    }
}

// ---- The transform through FFTW beside the radix-2 one ---------------------------------------

namespace {

struct PeakDifferences {
    size_t compared = 0;
    size_t onlyOneSide = 0;  // peaks that crossed the floor or a neighbour by rounding
    size_t midway = 0;       // peaks midway between two bins, their positions alone compared
    double worstAmp = 0, worstPhase = 0, worstBins = 0;
};

// Every frame of sound analysed by analyseFrame (FFTW) and by the same window through fft(); the
// peaks of the two paired by frequency.
PeakDifferences comparePaths(const std::vector<float> &sound, int order, float rate, float thresholdDb)
{
    SpectrumAnalyser a;
    FrameScratch scratch;
    EXPECT_TRUE(makeSpectrumAnalyser(order, rate, thresholdDb, 1, a));
    EXPECT_TRUE(makeFrameScratch(a, scratch));
    const size_t n = size_t(a.fftLength), w = size_t(a.windowLength);
    std::vector<float> padded = sound;
    padded.resize(sound.size() + 2 * n, 0.0f);
    FftPlan plan;
    EXPECT_TRUE(makeFftPlan(order, &plan));
    std::vector<float> re(n), im(n), power(n / 2);
    std::vector<SpectrumPeak> fresh, old;
    PeakDifferences d;
    for (size_t start = 0; start + kTrackHopSamples <= sound.size(); start += kTrackHopSamples) {
        const float before = start == 0 ? 0.0f : padded[start - kTrackHopSamples + w - 1];
        analyseFrame(a, scratch, padded.data() + start, before, fresh);
        windowFrame(a, padded.data() + start, before, re.data());
        fft(re.data(), im.data(), plan);
        pickPeaks(re.data(), im.data(), power, rate, thresholdDb, old);
        size_t i = 0, j = 0;
        const float binHz = rate / float(n);
        while (i < old.size() && j < fresh.size()) {
            const double bins = std::fabs(old[i].freq - fresh[j].freq) / binHz;
            if (bins > 0.25) {
                ++d.onlyOneSide;
                (old[i].freq < fresh[j].freq ? i : j)++;
                continue;
            }
            ++d.compared;
            d.worstBins = std::max(d.worstBins, bins);
            // Midway between two bins of all but equal power, rounding decides which is the peak's
            // bin, and the amplitude and phase interpolated from one side are not those from the
            // other (FFTW's ARM transform turns such a peak of white noise, at 266.5003 bins).
            const double position = double(old[i].freq) / binHz;
            if (std::fabs(position - std::floor(position) - 0.5) < 1e-3) {
                ++d.midway;
                ++i, ++j;
                continue;
            }
            d.worstAmp = std::max(d.worstAmp, std::fabs(double(fresh[j].amp) / old[i].amp - 1.0));
            d.worstPhase = std::max(d.worstPhase, std::fabs(wrapped(double(fresh[j].phase) - old[i].phase)));
            ++i, ++j;
        }
        d.onlyOneSide += old.size() - i + fresh.size() - j;
    }
    return d;
}

}  // namespace

// The frames of a batch are runs of the input one hop apart, each with the last sample of the frame
// before's window as the one its pre-emphasis takes before it, however the batches fall; and a
// batch keeps its samples while the next ones are read, as the threads analyse it meanwhile.
TEST(TrackexTransform, BatchesHoldEveryFrameAndTheSampleBeforeIt)
{
    std::vector<float> sound(5000);
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = float(i % 977) - 400.0f;
    TempDir dir;
    writeBytes(dir.file("a.fp"), rawFloatBytes(sound));
    const int order = 4;  // N 32, W 15: a window shorter than the hop
    const size_t frames = sound.size() / kTrackHopSamples, w = 15;
    std::vector<float> padded = sound;
    padded.resize(sound.size() + 4 * 32, 0.0f);
    for (int batchFrames : {1, 3, 64}) {
        SCOPED_TRACE(batchFrames);
        const int fd = openInputFile(dir.file("a.fp").c_str());
        ASSERT_GE(fd, 0);
        SoundInput input;
        ASSERT_EQ(openSoundInput(fd, inputKindOfName(dir.file("a.fp").c_str()), SoundInputRules{}, input).failure,
                  SoundOpenFailure::None);
        SpectrumAnalyser a;
        ASSERT_TRUE(makeSpectrumAnalyser(order, 22050.0f, 0.0f, batchFrames, a));
        fillFirstSamples(a, input);
        FrameBatch batches[2];
        size_t f = 0, firstOfOlder = 0;
        for (int turn = 0; f < frames; turn = 1 - turn) {
            FrameBatch &batch = batches[turn];
            const size_t first = f;
            readBatch(a, input, int(frames - f), batch);
            ASSERT_GE(batch.frames, 1);
            ASSERT_LE(batch.frames, batchFrames);
            // Checks the older batch again once the newer is read.
            for (const auto &[checked, from] : {std::pair{&batch, first}, std::pair{&batches[1 - turn], firstOfOlder}}) {
                for (int b = 0; b < checked->frames; ++b) {
                    const size_t start = (from + size_t(b)) * kTrackHopSamples;
                    ASSERT_EQ(std::vector<float>(checked->starts[size_t(b)], checked->starts[size_t(b)] + w),
                              std::vector<float>(padded.begin() + long(start), padded.begin() + long(start + w)))
                        << from + size_t(b);
                    ASSERT_EQ(checked->before[size_t(b)], start == 0 ? 0.0f : padded[start - kTrackHopSamples + w - 1])
                        << from + size_t(b);
                }
            }
            f += size_t(batch.frames);
            firstOfOlder = first;
        }
        ::close(fd);
    }
}

TEST(TrackexTransform, PeaksThroughFftwStayWithinRoundingOfTheRadixTwoTransform)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(-8000.0f, 8000.0f);
    std::vector<float> noise(22050);
    for (float &v : noise) v = uniform(random);
    std::vector<float> steady(22050);
    for (size_t i = 0; i < steady.size(); ++i)
        steady[i] = float(8000 * std::cos(2 * M_PI * 1003.7 * double(i) / 22050 + 0.3));
    struct Case {
        const char *name;
        std::vector<float> sound;
        int order;
        float thresholdDb;
        double phaseBound;
    } cases[] = {
        {"tone with vibrato, N 2048", harmonicTone(196, 22050, 33075, {9000, 5000, 3000, 2000, 1200, 700}, 0.03, 5.5), 10, 20, 1e-4},
        {"steady sinusoid, N 2048", steady, 10, 30, 1e-4},
        {"steady sinusoid, N 16", steady, 3, 30, 1e-4},
        // The weakest peaks, 50 dB down, carry the rounding of the strongest: their phase moves more.
        {"white noise, every peak down to 50 dB below the strongest, N 4096", noise, 11, -60, 1e-3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PeakDifferences d = comparePaths(c.sound, c.order, 22050.0f, c.thresholdDb);
        ASSERT_GT(d.compared, 50u);
        EXPECT_LE(d.worstAmp, 1e-4);
        EXPECT_LE(d.worstPhase, c.phaseBound);
        EXPECT_LE(d.worstBins, 1e-3);
        // Peaks that rounding moves across the floor or past a neighbour: a few in ten thousand.
        EXPECT_LE(d.onlyOneSide * 1000, d.compared) << d.onlyOneSide << " of " << d.compared;
        EXPECT_LE(d.midway * 100, d.compared) << d.midway << " of " << d.compared;
        std::printf("%s: %zu peaks compared, %zu on one side only, %zu midway; worst amplitude %.2g, phase %.2g rad, %.2g bins\n",
                    c.name, d.compared, d.onlyOneSide, d.midway, d.worstAmp, d.worstPhase, d.worstBins);
    }
}

// ---- Matching, in process -------------------------------------------------------------------

namespace {

using Frames = std::vector<std::vector<PeakRecord>>;

// Feeds frames of peaks (amplitude 100, phase 0) at the given frequencies, then empty frames until
// the deaths after the last one given are written too; returns the frames written.
Frames track(const std::vector<std::vector<float>> &frequencies, float rate = 44100.0f)
{
    TrackMatcher m = makeTrackMatcher(rate);
    Frames written;
    std::vector<std::vector<float>> all = frequencies;
    // The first call to addFrame writes nothing, and a frame goes out only once its links are
    // settled. With n frames given, these three empty ones bring the result to n + 2: the births
    // ahead, the n frames, and the deaths after them.
    all.insert(all.end(), 3, {});
    for (const std::vector<float> &list : all) {
        std::vector<SpectrumPeak> peaks;
        // The frequencies are given in ascending order, as the picker delivers its peaks.
        for (float f : list) peaks.push_back({100.0f, f, 0.0f});
        if (addFrame(m, peaks)) {
            EXPECT_EQ(m.reports, "");
            // The records are copied because the matcher's own list serves again for the next
            // frame.
            written.push_back(m.records);
        }
    }
    return written;
}

// What a test expects of a record, without its phase, which is checked separately where it
// matters.
struct Rec {
    float amp, freq;
    int link;
};

// The function returns nothing because a fatal assertion may only be used in a void function; a
// wrong size ends this helper but not the test that called it.
void expectFrame(const std::vector<PeakRecord> &got, const std::vector<Rec> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].amp, want[i].amp);
        EXPECT_EQ(got[i].freq, want[i].freq);
        EXPECT_EQ(got[i].link, want[i].link);
    }
}

}  // namespace

TEST(TrackexMatching, FirstFrameHoldsOnlyBirthsWithIncreasingLinks)
{
    const Frames f = track({{300.0f, 600.0f, 900.0f}});
    ASSERT_EQ(f.size(), 3u);
    expectFrame(f[0], {{0, 300, 1}, {0, 600, 2}, {0, 900, 3}});
    // Births and deaths carry the phase one hop away, wrapped into [-pi, pi].
    const double turn = 804.247719318987 * 300.0 / 44100.0;
    // The turn of one hop at 300 Hz is about 5.471 rad, which wraps to -0.812. The peak has phase
    // 0, so its birth carries -0.812 and its death +0.812.
    EXPECT_NEAR(f[0][0].phase, wrapped(turn), 1e-5);
    // A silent frame after three peaks holds their three deaths.
    expectFrame(f[1], {{100, 300, 1}, {100, 600, 2}, {100, 900, 3}});
    // Link 0 marks the end of a track: no peak took up the partial after its death.
    expectFrame(f[2], {{0, 300, 0}, {0, 600, 0}, {0, 900, 0}});
    EXPECT_NEAR(f[2][0].phase, wrapped(-turn), 1e-5);
}

// A death takes part in matching once more in the next frame. 1005 Hz lies within reach of the
// death at 1000, so the track goes on through it with link 1, and the new peak needs no birth of
// its own.
TEST(TrackexMatching, APartialMissingForOneFrameContinuesThroughItsDeath)
{
    const Frames f = track({{1000.0f}, {}, {1005.0f}});
    ASSERT_EQ(f.size(), 5u);
    expectFrame(f[0], {{0, 1000, 1}});
    expectFrame(f[1], {{100, 1000, 1}});
    expectFrame(f[2], {{0, 1000, 1}});  // the death, continued
    expectFrame(f[3], {{100, 1005, 1}});
    expectFrame(f[4], {{0, 1005, 0}});
}

// At 44100 Hz the interval is 2 * 21.182 * 128 / 44100, about 0.12296 of the previous frequency,
// or 122.96 Hz around 1000. That puts 1122.5 and 877.5 inside and 1123.5 and 876.5 outside.
TEST(TrackexMatching, CompetingPeaksAndTheMatchingInterval)
{
    const struct {
        const char *what;
        std::vector<float> previous, current;
        // An unmatched current peak adds a birth to the previous frame, and an unmatched previous
        // peak adds a death to the current one. Both are placed by frequency, which shifts the
        // links: a birth at 990 makes the peak at 1000 second in its frame.
        std::vector<Rec> previousWritten, currentWritten;
    } cases[] = {
        {"the closer previous peak wins", {1000, 1010}, {1003},
         {{100, 1000, 1}, {100, 1010, 2}}, {{100, 1003, 1}, {0, 1010, 0}}},
        {"the nearer current peak displaces a farther match", {1000}, {990, 999},
         {{0, 990, 1}, {100, 1000, 2}}, {{100, 990, 1}, {100, 999, 2}}},
        {"at equal distance the higher previous peak wins", {1000, 1010}, {1005},
         {{100, 1000, 1}, {100, 1010, 2}}, {{0, 1000, 0}, {100, 1005, 1}}},
        {"just inside 12.3 % above", {1000}, {1122.5f}, {{100, 1000, 1}}, {{100, 1122.5f, 1}}},
        {"just inside 12.3 % below", {1000}, {877.5f}, {{100, 1000, 1}}, {{100, 877.5f, 1}}},
        {"just outside above: a death and a birth", {1000}, {1123.5f},
         {{100, 1000, 1}, {0, 1123.5f, 2}}, {{0, 1000, 0}, {100, 1123.5f, 1}}},
        {"just outside below: a birth and a death", {1000}, {876.5f},
         {{0, 876.5f, 1}, {100, 1000, 2}}, {{100, 876.5f, 1}, {0, 1000, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Frames f = track({c.previous, c.current});
        // Index 0 holds the births of the previous peaks and index 3 the deaths after the current
        // ones; the two in between are the pair under test.
        ASSERT_EQ(f.size(), 4u);
        expectFrame(f[1], c.previousWritten);
        // The current frame's links lead into its deaths in the empty frame after it.
        expectFrame(f[2], c.currentWritten);
    }
}

namespace {

// The matching rule scanned in full, every previous peak against every current one in order: the
// reference for the shortcuts the scan takes.
void matchByFullScan(PeakFrame &P, PeakFrame &C, double framePeriod)
{
    const auto distance = [](float a, float b) { return std::fabs(a - b); };
    // The order list gives node indices by ascending frequency; the nodes themselves may be stored
    // in any order.
    for (size_t i = 0; i < P.order.size(); ++i) {
        const int32_t p = P.order[i];
        PeakNode &pn = P.nodes[size_t(p)];
        const double interval = 2 * 21.182 * pn.freq * framePeriod;
        for (const int32_t c : C.order) {
            PeakNode &cn = C.nodes[size_t(c)];
            const float d = distance(pn.freq, cn.freq);
            if (d > interval) {
                // Current peaks ascend too, so once one lies above the interval all later ones do.
                // One below it is merely passed over.
                if (cn.freq > pn.freq) break;
                continue;
            }
            const int32_t held = pn.fmatch, rival = cn.bmatch;
            // A farther candidate loses, but an equally distant one goes on and replaces the
            // match. So at 1005 between 1000 and 1010 the higher previous peak, scanned later,
            // wins.
            if (held != kNoMatch && d > distance(pn.freq, C.nodes[size_t(held)].freq)) continue;
            if (rival != kNoMatch && d > distance(cn.freq, P.nodes[size_t(rival)].freq)) continue;
            if (held == kNoMatch && rival == kNoMatch) {
                // A new match must not cross the one just below (the head below the lowest is at 0 Hz).
                float below = 0.0f;
                if (i > 0) {
                    const PeakNode &q = P.nodes[size_t(P.order[i - 1])];
                    // Example: previous 1000 and 1010, current 995 and 1001. 1000 takes 995, then
                    // changes to the closer 1001, leaving 995 free. 1010 may not take 995, which
                    // lies below 1001, and so stays unmatched instead of crossing.
                    below = q.fmatch != kNoMatch ? C.nodes[size_t(q.fmatch)].freq : q.freq;
                }
                if (!(cn.freq > below)) continue;
            }
            // Both old partners are released before the new pair is joined, so fmatch and bmatch
            // always point at each other and no peak is held twice.
            if (held != kNoMatch) C.nodes[size_t(held)].bmatch = kNoMatch;
            if (rival != kNoMatch) P.nodes[size_t(rival)].fmatch = kNoMatch;
            pn.fmatch = c;
            cn.bmatch = p;
        }
    }
}

// A frame of count nodes on a coarse grid of frequencies (so that equal frequencies and equal
// distances are common), stored in a shuffled order as deaths and births leave them.
PeakFrame gridFrame(std::mt19937 &random, size_t count)
{
    std::vector<float> freqs(count);
    // Multiples of 2.5 from 200 to 1197.5 are exact in float, so equal distances really compare
    // equal and reach the tie rules.
    for (float &f : freqs) f = 200.0f + 2.5f * float(random() % 400);
    std::sort(freqs.begin(), freqs.end());
    // A permutation of the node positions: the i-th lowest frequency is stored at slot[i], and
    // order[i] names that place, so order still lists the frequencies in ascending order.
    std::vector<int32_t> slot(count);
    for (size_t i = 0; i < count; ++i) slot[i] = int32_t(i);
    std::shuffle(slot.begin(), slot.end(), random);
    PeakFrame frame;
    frame.nodes.resize(count);
    frame.order.resize(count);
    for (size_t i = 0; i < count; ++i) {
        frame.nodes[size_t(slot[i])].freq = freqs[i];
        // About a quarter of the nodes get amplitude 0, like the births and deaths in a real
        // frame.
        frame.nodes[size_t(slot[i])].amp = random() % 4 ? 100.0f : 0.0f;
        frame.order[i] = slot[i];
    }
    return frame;
}

}  // namespace

TEST(TrackexMatching, TheScanMatchesAsAFullScanDoes)
{
    std::mt19937 random(11);
    for (int trial = 0; trial < 400; ++trial) {
        // The two rates double the reach, from about 12.3 % to 24.6 % of the frequency, so more
        // peaks compete in half of the trials.
        const double framePeriod = 128.0 / (trial % 2 ? 44100.0 : 22050.0);
        // The count runs from 0 to 59, so empty frames are covered as well.
        PeakFrame previous = gridFrame(random, random() % 60);
        PeakFrame current = gridFrame(random, random() % 60);
        // The current frame holds its detected peaks in their own order.
        std::sort(current.order.begin(), current.order.end());
        std::vector<PeakNode> sorted;
        for (const int32_t c : current.order) sorted.push_back(current.nodes[size_t(c)]);
        // After this sort, position and frequency order agree, and the order list 0, 1, 2 and so
        // on fits the nodes again. Previous frames keep their shuffled storage.
        std::sort(sorted.begin(), sorted.end(), [](const PeakNode &a, const PeakNode &b) { return a.freq < b.freq; });
        current.nodes = sorted;
        // Copied before matching, because both functions write their matches into the nodes.
        PeakFrame previousWanted = previous, currentWanted = current;
        matchPeaks(previous, current, framePeriod);
        matchByFullScan(previousWanted, currentWanted, framePeriod);
        SCOPED_TRACE(trial);
        // The matches are compared from both ends: forward from the previous nodes and backward
        // from the current ones.
        for (size_t i = 0; i < previous.nodes.size(); ++i) EXPECT_EQ(previous.nodes[i].fmatch, previousWanted.nodes[i].fmatch);
        for (size_t i = 0; i < current.nodes.size(); ++i) EXPECT_EQ(current.nodes[i].bmatch, currentWanted.nodes[i].bmatch);
    }
}

// Deaths and births are wrapped eight at a time: every lane lands where wrapPhase alone takes it,
// from phases tens of turns out (a partial near the top of the spectrum advances over 60 turns a
// hop), already in range, exactly on +-pi, and infinite or NaN; counts that leave a tail.
TEST(TrackexMatching, PhasesWrappedTogetherAsOneAtATime)
{
    std::mt19937 random(17);
    std::uniform_real_distribution<float> spread(-420.0f, 420.0f);
    std::vector<float> phases;
    // 420 rad is almost 67 turns. Every seventh value is scaled down to at most 2.1 in size, which
    // is already in range and must come through as it is.
    for (int i = 0; i < 5000; ++i) phases.push_back(spread(random) * (i % 7 == 0 ? 0.005f : 1.0f));
    const float inf = std::numeric_limits<float>::infinity();
    for (float special : {float(M_PI), -float(M_PI), inf, -inf, std::nanf(""), 0.0f, -0.0f, 3e4f, -3e4f})
        phases.insert(phases.begin() + long(random() % phases.size()), special);
    // With the nine special values there are 5009 phases, which leave a tail of 1 after groups of
    // eight; five fewer leave a tail of 4.
    for (size_t count : {phases.size(), phases.size() - 5}) {
        std::vector<float> together(phases.begin(), phases.begin() + long(count));
        wrapPhases(together.data(), count);
        for (size_t i = 0; i < count; ++i) {
            const float alone = wrapPhase(phases[i]);
            // NaN is unequal even to itself, so it needs a check of its own; all other results
            // must agree exactly.
            if (std::isnan(alone))
                EXPECT_TRUE(std::isnan(together[i])) << i;
            else
                EXPECT_EQ(together[i], alone) << phases[i];
        }
    }
}

// A run of frames may start from a guess at the state before it (the frames before taken as empty,
// some frames early): what it writes is the file's own exactly when the state it met at its first
// frame is the true one, and a run resumed from the true state always writes it. Peaks come and go,
// drift and cross every frame, so that deaths and births reach across the runs' edges.
TEST(TrackexMatching, RunsFromAGuessedStateWriteTheFileOnlyWhenTheyMetTheTrueOne)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> spread(-30.0f, 30.0f);
    std::uniform_int_distribution<int> count(0, 40);
    std::vector<std::vector<SpectrumPeak>> frames(400);
    for (size_t k = 0; k < frames.size(); ++k) {
        const int n = count(random);
        for (int i = 0; i < n; ++i)
            frames[k].push_back({100.0f + float(i), 80.0f * float(i + 1) + spread(random), 0.1f * float(k)});
    }
    // Both steps in turn, frame after frame: what each frame's completion writes, and the state
    // before each frame.
    TrackMatcher inTurn = makeTrackMatcher(22050.0f);
    std::vector<Bytes> written(frames.size());
    std::vector<std::string> reports(frames.size());
    std::vector<MatcherState> before(frames.size() + 1);
    for (size_t k = 0; k < frames.size(); ++k) {
        if (k >= 1) saveMatcherState(inTurn, before[k]);
        std::vector<unsigned char> bytes;
        if (addFrame(inTurn, frames[k])) {
            appendTrackFrame(bytes, inTurn.records.data(), inTurn.records.size());
            reports[k] = inTurn.reports;
        }
        written[k] = Bytes(bytes.begin(), bytes.end());
    }
    saveMatcherState(inTurn, before[frames.size()]);
    std::vector<const std::vector<SpectrumPeak> *> peaks;
    for (const auto &p : frames) peaks.push_back(&p);
    const auto expectWritten = [&](const FrameRun &run) {
        Bytes want;
        std::string wantReports;
        for (long k = run.first; k < run.end; ++k) {
            want.insert(want.end(), written[size_t(k)].begin(), written[size_t(k)].end());
            wantReports += reports[size_t(k)];
        }
        EXPECT_TRUE(Bytes(run.bytes.begin(), run.bytes.end()) == want);
        EXPECT_EQ(run.reports, wantReports);
        EXPECT_EQ(run.reportEnds.size(), size_t(run.end - run.first));
    };
    const long runLength = 50;
    for (long leadIn : {0L, 1L, 2L, 16L}) {
        SCOPED_TRACE(leadIn);
        size_t met = 0, missed = 0;
        for (long first = runLength; first + runLength <= long(frames.size()); first += runLength) {
            SCOPED_TRACE(first);
            TrackMatcher m = makeTrackMatcher(22050.0f);
            restartMatcher(m, first - leadIn);
            FrameRun run;
            run.first = first;
            run.end = first + runLength;
            runFrames(m, peaks.data() + (first - leadIn), run);
            if (sameMatcherState(run.entry, before[size_t(first)])) {
                ++met;
                expectWritten(run);
                continue;
            }
            ++missed;
            resumeMatcher(m, before[size_t(first)], first);
            runFrames(m, peaks.data() + first, run);
            expectWritten(run);
            EXPECT_TRUE(sameMatcherState(run.exit, before[size_t(run.end)]));
        }
        // No frames at all before the run is not the state of a run of tracks; a lead-in of a few
        // frames mostly is.
        if (leadIn == 0) {
            EXPECT_EQ(met, 0u);
        }
        if (leadIn == 16) {
            EXPECT_GT(met, missed);
        }
    }
    // A state that differs from the true one by one death in the frame just before the run is
    // another state: it writes other frames, and it is told apart.
    for (long first = runLength; first + runLength <= long(frames.size()); first += runLength) {
        MatcherState guess = before[size_t(first)];
        PeakFrame &last = guess.oneBack;
        if (last.nodes.size() == last.detected) continue;
        const int32_t death = int32_t(last.nodes.size() - 1);
        last.nodes.pop_back();
        last.order.erase(std::find(last.order.begin(), last.order.end(), death));
        TrackMatcher m = makeTrackMatcher(22050.0f);
        resumeMatcher(m, guess, first);
        FrameRun run;
        run.first = first;
        run.end = first + runLength;
        runFrames(m, peaks.data() + first, run);
        EXPECT_FALSE(sameMatcherState(run.entry, before[size_t(first)]));
        Bytes want;
        for (long k = run.first; k < run.end; ++k) want.insert(want.end(), written[size_t(k)].begin(), written[size_t(k)].end());
        EXPECT_FALSE(run.bytes == want);
        return;
    }
    ADD_FAILURE() << "no run starts after a frame with deaths";
}

// A band's chosen bin power stands for its mean as that order statistic of exponentially distributed
// values does: for many of them, its quantile (-ln(1 - q) of the mean); one value is its own mean.
TEST(TrackexResidual, OrderFactorIsTheMeanOfTheChosenValue)
{
    const struct { size_t n, k; double factor; } cases[] = {
        {1, 1, 1.0}, {3, 2, 1.0 / 3 + 1.0 / 2}, {4, 1, 0.25}, {10000, 3000, -std::log(0.7)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_NEAR(exponentialOrderFactor(c.n, c.k), c.factor, c.n > 100 ? 1e-3 : 1e-12);
    }
    EXPECT_EQ(bandOrderStatistic(1), 1u);
    EXPECT_EQ(bandOrderStatistic(10), 3u);
    EXPECT_EQ(bandOrderStatistic(1000), 300u);
}
