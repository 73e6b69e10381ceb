// SPDX-License-Identifier: GPL-3.0-or-later
// notecut end to end: notes found and written, the flags, the refusals, damaged input, sox interop.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "programs/notecut/peak_window.h"

#include "tests/support/run_program.h"
#include "tests/support/sound_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {
// The program prints this before it looks at its arguments, so the usage text and the flag errors
// below are expected to begin with it too.
constexpr const char *kBanner =
    "\nNOTECUT: extract (multiple) sections from multi-channel soundfile\nWIN32 port v1.0 by ZEB, January 2000\n\n";

// Runs the program inside the temporary directory, so inputs can be given by bare name and the
// z001, z002 files land where dir.names() sees them. The time limit turns a hang on damaged input
// into a timedOut result.
RunResult notecut(const TempDir &dir, std::vector<std::string> args)
{
    RunOptions options;
    options.workingDir = dir.path;
    options.timeoutSeconds = 60;
    return runProgram("notecut", args, options);
}

// Expected stdout up to the point where the input is read. The default settings text holds the
// values used without flags; a test that passes -d or -r and compares the whole output must pass
// its own text.
std::string startLines(const std::string &name, const char *settings = "100, min. dur. = 0.500, trans. dur. = 0.100")
{
    return std::string(kBanner) + "ampl. thresh. = " + settings + "\nRead input sound file " + name + ".\n\n";
}

// Expected only when the input has been read through to its end; runs that stop on an error are
// compared without it.
std::string endLine(const std::string &name)
{
    return "All input samples of input file " + name + " have been processed.\n";
}

// count samples of alternating +-amplitude: every sample is loud.
void appendLoud(std::vector<int16_t> &s, size_t count, int16_t amplitude)
{
    // Index 0 is positive, so a loud stretch begins with +amplitude; tests that look for the onset
    // sample rely on that sign. In interleaved stereo the left channel gets +amplitude and the
    // right one -amplitude.
    for (size_t i = 0; i < count; ++i) s.push_back(i % 2 ? int16_t(-amplitude) : amplitude);
}

void appendConstant(std::vector<int16_t> &s, size_t count, int16_t value) { s.insert(s.end(), count, value); }

// The range is half open: the sample at index to is not included.
std::vector<int16_t> slice(const std::vector<int16_t> &s, size_t from, size_t to)
{
    return std::vector<int16_t>(s.begin() + long(from), s.begin() + long(to));
}

WaveFields waveAt(uint32_t rateHz, uint16_t channels = 1)
{
    WaveFields fields;
    fields.rateHz = rateHz;
    fields.channels = channels;
    return fields;
}
}  // namespace

TEST(NotecutProgram, QuietFileMakesNoNote)
{
    TempDir dir;
    std::vector<int16_t> s;
    // The default threshold is 100 and the comparison is strict, so a full second at magnitude 100
    // opens no note.
    appendLoud(s, 22050, 100);              // at the threshold is not above it
    // Negating -32768 gives 32768, which wraps back to -32768 in 16 bits, so the largest negative
    // sample never counts as loud.
    appendConstant(s, 1000, int16_t(-32768));  // its 16-bit magnitude is negative: quiet
    writeBytes(dir.file("quiet.wav"), waveBytes(waveAt(22050), s));
    const RunResult r = notecut(dir, {"quiet.wav"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdoutText, startLines("quiet.wav") + endLine("quiet.wav"));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"quiet.wav"}));
}

TEST(NotecutProgram, ShortBurstIsTooShortForANote)
{
    TempDir dir;
    std::vector<int16_t> s;
    // 2205 samples at 22050 Hz are 0.1 s, the onset time expected below.
    appendConstant(s, 2205, 0);
    appendLoud(s, 6615, 1000);  // 0.3 s
    // The silence must outlast the peak window so that the burst ends before the input does. The
    // duration is measured when the peak falls: (6615 + 661) / 22050 = 0.330 s, under the 0.5 s
    // minimum.
    appendConstant(s, 22050, 0);
    writeBytes(dir.file("burst.wav"), waveBytes(waveAt(22050), s));
    const RunResult r = notecut(dir, {"burst.wav"});
    EXPECT_EQ(r.status, 0);
    // The burst plus the 30 ms peak window.
    EXPECT_EQ(r.stdoutText, startLines("burst.wav") +
                                "Peak value exceeded threshold at time=0.100\n"
                                "Insufficient duration for note: 0.330\n"
                                "No sound file written.\n" +
                                endLine("burst.wav"));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"burst.wav"}));
}

TEST(NotecutProgram, NoteHoldsLeadInNoteAndTail)
{
    // 0.05 s of faint sound, 1 s loud, 0.5 s silence, at 22050 Hz: W = 661, nTD = 2205, nMD = 11025.
    TempDir dir;
    std::vector<int16_t> s;
    // Fainter than the threshold but not zero, so the lead-in can be told from padding. 1102
    // samples are fewer than the 2205 of a full lead-in, so the note must begin at the first input
    // sample.
    appendConstant(s, 1102, 5);
    appendLoud(s, 22050, 1000);
    appendConstant(s, 11025, 0);
    writeBytes(dir.file("note.wav"), waveBytes(waveAt(22050), s));
    const RunResult r = notecut(dir, {"note.wav"});
    ASSERT_EQ(r.status, 0);
    // The last loud sample stays in the 661-sample window for 660 more pushes and leaves it on the
    // 661st. Here lastLoud is 23151 and drop is 23812, which is 1.080 s; 2205 tail samples later
    // the note is completed at 1.180 s.
    const size_t onset = 1102, lastLoud = onset + 22050 - 1, drop = lastLoud + 661;
    EXPECT_EQ(r.stdoutText, startLines("note.wav") +
                                "Peak value exceeded threshold at time=0.050\n"
                                " Write sound file z001.wav starting at time=0.050\n"
                                "  Peak value dropped below threshold at t=1.080\n"
                                "   Sound file z001.wav completed at time=1.180\n" +
                                endLine("note.wav"));
    const Bytes file = readBytes(dir.file("z001.wav"));
    // Only the filled part of the lead-in ring; the sample at which the peak fell is left out.
    std::vector<int16_t> expected = slice(s, 0, drop);
    // The tail starts one past drop because the sample at drop itself is not written. The file
    // therefore holds 23812 + 2205 = 26017 samples.
    const std::vector<int16_t> tail = slice(s, drop + 1, drop + 1 + 2205);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(waveSamples16(file), expected);
    // The RIFF size at offset 4 leaves out the first 8 bytes of the file. It can only be right if
    // it was filled in once the note's length was known.
    EXPECT_EQ(le32At(file, 4), file.size() - 8);
    EXPECT_EQ(le32At(file, 24), 22050u);
}

TEST(NotecutProgram, TwoNotesGetTwoFilesAndLeadInsFromTheRing)
{
    TempDir dir;
    std::vector<int16_t> s;
    appendConstant(s, 4410, 7);  // more than nTD: the ring wraps
    appendLoud(s, 13000, 2000);
    // The quiet gap has to hold the window, the tail and a whole new lead-in: 661 + 2205 leaves
    // over 5000 of the 8000 samples, so the second lead-in contains nothing but 3s.
    appendConstant(s, 8000, 3);
    appendLoud(s, 12000, 500);
    appendConstant(s, 5000, 0);
    writeBytes(dir.file("two.snd"), sunBytes(22050, 1, s));
    const RunResult r = notecut(dir, {"two.snd"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"two.snd", "z001.snd", "z002.snd"}));
    const Bytes first = readBytes(dir.file("z001.snd"));
    // The size field counts sound data only, without the 28-byte header.
    EXPECT_EQ(be32At(first, 8), first.size() - 28);
    EXPECT_EQ(be32At(first, 12), 3u);
    // Lead-in of nTD samples of 7, then the note: the first note starts at the ring's last 2205.
    ASSERT_GT(first.size(), 28u + 2 * 2206u);
    EXPECT_EQ(int16_t(be16At(first, 28)), 7);
    // After 2205 two-byte lead-in samples comes the first loud one, positive because appendLoud
    // starts that way. An offset wrong by one sample would read 7 or -2000 instead.
    EXPECT_EQ(int16_t(be16At(first, 28 + 2 * 2205)), 2000);
    const Bytes second = readBytes(dir.file("z002.snd"));
    EXPECT_EQ(int16_t(be16At(second, 28)), 3);
    // Checks that the second lead-in is in time order and full length, with nothing left over from
    // the first note.
    EXPECT_EQ(int16_t(be16At(second, 28 + 2 * 2205)), 500);
}

TEST(NotecutProgram, StereoNotesStayStereoAndTimesCountFrames)
{
    TempDir dir;
    std::vector<int16_t> s;
    // Lengths are doubled because samples are interleaved: 8820 samples are 4410 frames, 0.1 s at
    // 44100 Hz. Counting samples instead of frames would report the onset at 0.200.
    appendConstant(s, 2 * 4410, 0);  // 0.1 s of both channels
    appendLoud(s, 2 * 44100, 3000);
    appendConstant(s, 2 * 22050, 0);
    writeBytes(dir.file("st.wav"), waveBytes(waveAt(44100, 2), s));
    const RunResult r = notecut(dir, {"-d0.2", "-r0.05", "st.wav"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.stdoutText.find("Peak value exceeded threshold at time=0.100\n"), std::string::npos);
    // 0.1 s of silence, 1 s of sound and the 30 ms window.
    EXPECT_NE(r.stdoutText.find("  Peak value dropped below threshold at t=1.130\n"), std::string::npos);
    const Bytes note = readBytes(dir.file("z001.wav"));
    EXPECT_EQ(le16At(note, 22), 2u);
    EXPECT_EQ(le32At(note, 24), 44100u);
    // Bytes per second: 44100 frames of two channels with two bytes each.
    EXPECT_EQ(le32At(note, 28), 44100u * 4);
}

TEST(NotecutProgram, FlagsAndTheirLimits)
{
    TempDir dir;
    std::vector<int16_t> s;
    appendLoud(s, 22050, 32767);
    // The mixed-case extension is accepted as a wave file, and the note written from it still gets
    // the lower-case .wav.
    writeBytes(dir.file("take.Wav"), waveBytes(waveAt(22050), s));
    // 40000 is beyond any 16-bit sample, so this only warns: the run succeeds and even full-scale
    // input makes no note.
    const RunResult high = notecut(dir, {"-t40000", "take.Wav"});
    EXPECT_EQ(high.status, 0);
    EXPECT_EQ(high.stdoutText, std::string(kBanner) + "Warning: -t parameter exceeds max sample value!\n" +
                                   "ampl. thresh. = 40000, min. dur. = 0.500, trans. dur. = 0.100\n"
                                   "Read input sound file take.Wav.\n\n" +
                                   endLine("take.Wav"));
    // The file lasts 1 s, so both values are too long. The settings line shows them as asked,
    // because it is printed before the file's length is known; the reductions are reported
    // afterwards.
    const RunResult longer = notecut(dir, {"-d2", "-r1.5", "take.Wav"});
    EXPECT_EQ(longer.status, 0);
    EXPECT_EQ(longer.stdoutText, startLines("take.Wav", "100, min. dur. = 2.000, trans. dur. = 1.500") +
                                     "Warning: td value (-r) exceeds infile size: reduced.\n"
                                     "Warning: md value (-d) exceeds infile size: reduced.\n"
                                     "Peak value exceeded threshold at time=0.000\n"
                                     // n - nMD with the whole file as the note: one sample before 0
                                     " Write sound file z001.wav starting at time=-0.000\n" +
                                     endLine("take.Wav"));
    // The note was still open at the end: its sizes are patched.
    const Bytes note = readBytes(dir.file("z001.wav"));
    // The data chunk size at offset 40 excludes the 44-byte header.
    EXPECT_EQ(le32At(note, 40), note.size() - 44);

    // The usage names the program by the path it was started with, hence programPath.
    const std::string usage = std::string(kBanner) + "Usage:\n" + programPath("notecut") +
                              " [-t<at>] [-d<md>] [-r<td>] <infile>.{snd,wav}\n"
                              "where at =  threshold amplitude        default: 100\n"
                              "      md  = minimum duration           default: .5 sec\n"
                              "      td  = transition duration        default: .1 sec\n"
                              "Output files z<n>.snd or z<n>.wav are automatically generated,\n"
                              "where <n> = 1, 2, ...\n\n"
                              "NB: program will overwrite existing files with these names\n";
    // Each refusal appears on stdout after the banner with status 1. Text that is not a number
    // gives the same error as a zero value. For a missing file the settings line is printed but
    // the "Read input" line is not, so the expected text is cut just before it.
    const struct { std::vector<std::string> args; int status; std::string out; } cases[] = {
        {{}, 1, usage},
        {{"t100", "take.Wav"}, 1, std::string(kBanner) + "Command line error: Expected flag should begin with '-'.\n"},
        {{"-t-5", "take.Wav"}, 1, std::string(kBanner) + "Error: -t parameter cannot be negative\n"},
        {{"-d0", "take.Wav"}, 1, std::string(kBanner) + "Error: -d parameter must be positive\n"},
        {{"-rabc", "take.Wav"}, 1, std::string(kBanner) + "Error: -r parameter must be positive\n"},
        {{"-x3", "take.Wav"}, 1, std::string(kBanner) + "Command line error: Flag -x3 not recognized.\n"},
        {{"missing.wav"}, 1, startLines("missing.wav").substr(0, startLines("missing.wav").find("Read")) +
                                 "Can not read input file missing.wav\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        const RunResult r = notecut(dir, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.stdoutText, c.out);
    }
}

TEST(NotecutProgram, RefusesKindsAndEncodingsItCannotCut)
{
    TempDir dir;
    WaveFields eight = waveAt(22050);
    eight.bitsPerSample = 8;
    // 0.03 x 11 is 0.33, which truncates to a window of no samples.
    WaveFields slow = waveAt(11);  // one channel x 11 Hz: no 30 ms window
    const std::string convert16 = "Convert it to 16-bit samples: sox in.wav -b 16 out.wav\n";
    // err is the whole of stderr, outTail what follows the usual opening lines on stdout. In the
    // slow case 0.5 s is 5 samples against the file's 2, so -d is reduced, while 0.1 s is 1 sample
    // and fits without a warning.
    const struct { const char *name; Bytes bytes; std::string err; std::string outTail; } cases[] = {
        {"take.au", sunBytes(8000, 1, {1, 2}), "Input file is not a '.snd' or a '.wav' file.\n", ""},
        {"take", sunBytes(8000, 1, {1, 2}),
         "Input file does not have an extension: must end in '.snd' or '.wav\n", ""},
        {"f.snd", sunFloatBytes(8000, 1, {0.5f}), "Sound data is not in 16-bit integer format.\n" + convert16, ""},
        {"e.wav", waveBytes(eight, {1, 2}), "WAVE file samples in 8-bit format.\n" + convert16, ""},
        {"slow.wav", waveBytes(slow, {1, 2}), "",
         "Warning: md value (-d) exceeds infile size: reduced.\nError: sample rate too low for analysis window\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir.file(c.name), c.bytes);
        const RunResult r = notecut(dir, {c.name});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.stderrText, c.err);
        EXPECT_EQ(r.stdoutText, startLines(c.name) + c.outTail);
    }
}

TEST(NotecutProgram, DamagedInputEndsWithAMessage)
{
    TempDir dir;
    std::vector<int16_t> s;
    appendLoud(s, 2000, 1000);
    // The patches below depend on this layout: format chunk size at offset 16, sample rate at 24,
    // data chunk size at 40.
    const Bytes good = waveBytes(waveAt(22050), s);  // fmt header at 12, data header at 36
    const Bytes sun = sunBytes(22050, 1, s);
    // Only the status and stderr are compared, so an empty err with status 1 says nothing about
    // what stdout holds.
    const struct { const char *what; const char *name; Bytes bytes; int status; std::string err; } cases[] = {
        {"fmt size huge", "a.wav", withLe32At(good, 16, 0xFFFFFFF0u), 1,
         "Unsupported extended WAVE format (compressed?): Invalid argument\n"},
        {"chunk before data past the end", "k.wav", withLe32At(withLe32At(good, 36, 0x5453494cu), 40, 0xFFFFFFF0u), 1,
         "No data chunk found in WAVE file: No data available\n"},
        {"unknown chunk past the end", "b.wav", withLe32At(withLe32At(good, 12, 0x4b4e554au), 16, 0x7FFFFFFFu), 1,
         "No format chunk found in WAVE file: No data available\n"},
        {"cut in the header", "c.wav", prefix(good, 30), 1, "Reading 'fmt' chunk of WAVE file: No data available\n"},
        {"cut in the Sun header", "d.snd", prefix(sun, 20), 1, "Unable to read entire .snd header . . . aborting.\n"},
        {"no channels", "e.snd", withBe32At(sun, 20, 0), 1, "Incorrect channel count in .snd header . . . aborting.\n"},
        {"zero rate", "f.wav", withLe32At(good, 24, 0), 1, ""},
        {"negative rate", "g.snd", withBe32At(sun, 16, 0x80000000u), 1, ""},
        // The reading stops at the end of the file whatever the header claims.
        {"data size huge", "h.wav", withLe32At(good, 40, 0xFFFFFFF0u), 0, ""},
        {"data size zero", "i.wav", withLe32At(good, 40, 0), 0, ""},
        {"huge rate and channels", "j.snd", withBe32At(withBe32At(sun, 16, 0x7FFFFFFFu), 20, 0x7FFFFFFFu), 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(dir.file(c.name), c.bytes);
        const RunResult r = notecut(dir, {c.name});
        EXPECT_FALSE(r.timedOut);
        // A signal of 0 means the program ended by itself instead of crashing on the damaged
        // bytes.
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.stderrText, c.err);
    }
}

TEST(NotecutProgram, NoteFileThatCannotBeCreatedIsAbandoned)
{
    TempDir dir;
    std::vector<int16_t> s;
    for (int note = 0; note < 2; ++note) {
        appendConstant(s, 5000, 0);
        // 15000 samples are 0.68 s, long enough for a note, and the 5000 quiet samples after each
        // burst cover window and tail.
        appendLoud(s, 15000, 1000);
    }
    appendConstant(s, 5000, 0);
    writeBytes(dir.file("n.wav"), waveBytes(waveAt(22050), s));
    // A directory under the note's name makes creating the file fail for root as well, which
    // removing write permission would not.
    runShell("mkdir '" + dir.file("z001.wav") + "'");
    const RunResult r = notecut(dir, {"n.wav"});
    EXPECT_EQ(r.status, 1);
    // The next onset must follow the error line directly: once abandoned, the note prints neither
    // a drop nor a completion.
    EXPECT_NE(r.stdoutText.find("note file z001.wav could not be written: Is a directory\nPeak value exceeded threshold at time="),
              std::string::npos);
    // The number of a note that could not be created is used up, unlike that of a note lost while
    // writing, in the next test.
    EXPECT_NE(r.stdoutText.find(" Write sound file z002.wav starting"), std::string::npos);
    EXPECT_EQ(r.stdoutText.find("z001.wav completed"), std::string::npos);
}

// A note too long for the room left is dropped whole and reported once; the next note takes its
// number, and the run ends with status 1.
TEST(NotecutProgram, LostNoteIsRemovedReportedOnceAndItsNumberReused)
{
    TempDir dir;
    std::vector<int16_t> s;
    // The first note takes 2205 + 15660 + 2205 samples, 40184 bytes with its header, and fits the
    // 60000-byte limit below. The middle one would need 100184 bytes and fails partway through.
    for (size_t loud : {15000, 45000, 15000}) {
        appendConstant(s, 5000, 0);
        appendLoud(s, loud, 1000);
    }
    appendConstant(s, 5000, 0);
    writeBytes(dir.file("n.wav"), waveBytes(waveAt(22050), s));
    // A file size limit fails the long note's writes (EFBIG) for any user; its signal is ignored.
    const auto [status, out] = runShell("cd '" + dir.path + "' && sh -c \"trap '' XFSZ; exec prlimit --fsize=60000 '" +
                                        programPath("notecut") + "' n.wav\"");
    EXPECT_EQ(status, 1);
    const std::string lost = "note file z002.wav could not be written: File too large\n";
    ASSERT_NE(out.find(lost), std::string::npos) << out;
    // First and last occurrence coincide, so the message appears exactly once although samples
    // keep arriving after the failure.
    EXPECT_EQ(out.find(lost), out.rfind(lost));
    EXPECT_EQ(out.find("Error writing file data"), std::string::npos);
    EXPECT_NE(out.find("   Sound file z001.wav completed"), std::string::npos) << out;
    // The middle note failed under this name, so the completion can only belong to the third.
    EXPECT_NE(out.find("   Sound file z002.wav completed"), std::string::npos) << out;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"n.wav", "z001.wav", "z002.wav"}));
    const Bytes third = readBytes(dir.file("z002.wav"));
    // The size field matches the file, so nothing of the longer lost note remains behind the new
    // one.
    EXPECT_EQ(le32At(third, 40) + 44, third.size());
    EXPECT_LT(third.size(), 60000u);
}

TEST(NotecutProgram, SoxReadsOurNotes)
{
    if (!commandAvailable("sox")) GTEST_SKIP() << "sox not installed";
    TempDir dir;
    std::vector<int16_t> s;
    appendConstant(s, 2 * 2000, 0);
    appendLoud(s, 2 * 20000, 1500);
    appendConstant(s, 2 * 10000, 0);
    // The same samples serve as stereo here and as mono below. The loud part is 20000 frames at
    // 22050 Hz or 40000 at 16000 Hz, over the 0.5 s minimum either way.
    writeBytes(dir.file("st.wav"), waveBytes(waveAt(22050, 2), s));
    writeBytes(dir.file("mono.snd"), sunBytes(16000, 1, s));
    ASSERT_EQ(notecut(dir, {"st.wav"}).status, 0);
    const std::string wave = dir.file("z001.wav");
    EXPECT_EQ(runShell("sox --i -r '" + wave + "'").second, "22050\n");
    EXPECT_EQ(runShell("sox --i -c '" + wave + "'").second, "2\n");
    // Four bytes a frame for 16-bit stereo; sox -s also counts samples per channel, so the two
    // figures are comparable.
    const size_t waveFrames = (readBytes(wave).size() - 44) / 4;
    EXPECT_EQ(runShell("sox --i -s '" + wave + "'").second, std::to_string(waveFrames) + "\n");

    ASSERT_EQ(notecut(dir, {"mono.snd"}).status, 0);
    const std::string sunNote = dir.file("z001.snd");
    EXPECT_EQ(runShell("sox --i -r '" + sunNote + "'").second, "16000\n");
    EXPECT_EQ(runShell("sox --i -c '" + sunNote + "'").second, "1\n");
    const size_t sunFrames = (readBytes(sunNote).size() - 28) / 2;
    EXPECT_EQ(runShell("sox --i -s '" + sunNote + "'").second, std::to_string(sunFrames) + "\n");
}

// The peak as notecut has always computed it: a full scan of the window whenever the value leaving
// it was the peak.
struct ScanningPeak {
    std::vector<int16_t> ring;
    size_t index = 0;
    // Below every magnitude of the zero-filled ring, so the first push does not take a starting
    // zero for a departing peak.
    int16_t peak = -1;
    // Stays set when a new peak arrives in the same push. The next smaller sample then triggers a
    // scan that was not needed but finds the same peak.
    bool rescan = false;
    int16_t push(int16_t x)
    {
        // Has to look at the slot before the new magnitude overwrites it.
        if (ring[index] == peak) rescan = true;
        // -32768 stays negative here, which makes it the smallest value instead of the largest.
        const int16_t m = x > 0 ? x : int16_t(-x);
        ring[index] = m;
        index = (index + 1) % ring.size();
        // With >=, a sample equal to the departing peak takes its place and no scan is needed.
        if (m >= peak) {
            peak = m;
        } else if (rescan) {
            // Starting from 0 gives a window holding only -32768 a peak of 0, not a negative one.
            peak = 0;
            for (int16_t v : ring) peak = std::max(peak, v);
            rescan = false;
        }
        return peak;
    }
};

TEST(NotecutPeakWindow, QueueGivesThePeaksOfTheScan)
{
    // The fixed seed repeats the same data on every run. The generator lives outside the loop, so
    // each length gets different random samples.
    std::mt19937 random(11);
    for (size_t length : {1u, 2u, 7u, 64u, 661u}) {
        SCOPED_TRACE(length);
        std::vector<int16_t> s;
        // Runs from 30000 down to 10: the oldest value is the peak at each step, so nothing in the
        // window can be discarded early.
        for (int i = 0; i < 3000; ++i) s.push_back(int16_t(30000 - 10 * i));  // falling
        for (int i = 0; i < 3000; ++i) s.push_back(int16_t(i % 50));           // repeated equal peaks
        for (int i = 0; i < 3000; ++i) s.push_back(int16_t(random()));         // -32768 included by chance
        // Fills the windows up to length 64 completely with the value whose magnitude is negative;
        // the 661 window still holds older samples.
        s.insert(s.end(), 100, int16_t(-32768));
        for (int i = 0; i < 3000; ++i) s.push_back(int16_t(int(random() % 200) - 100));
        ScanningPeak scan{std::vector<int16_t>(length, 0)};
        PeakWindow window;
        ASSERT_TRUE(initPeakWindow(window, length));
        // Both sides carry state from push to push, so the comparison stops at the first
        // difference and prints its index.
        for (size_t n = 0; n < s.size(); ++n) ASSERT_EQ(pushPeakWindow(window, s[n]), scan.push(s[n])) << n;
    }
}
