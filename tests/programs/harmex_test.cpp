// SPDX-License-Identifier: GPL-3.0-or-later
// harmex end to end: command line, messages, parameters, and what the analysis measures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/header.h"
#include "tests/support/bytes.h"
#include "tests/support/header_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_fixtures.h"
#include "tests/support/temp_dir.h"

using namespace veska;

namespace {

// Runs harmex as a program on sounds made here and checks its messages, its exit status and the
// analysis file it writes. In most tests analyse fills the folder of a HarmexRun and runs the
// program there, then readAnalysis turns the written file into an Analysis, whose accessors find
// phases and records by byte offset. Many expected numbers follow from the fundamental: 440 Hz
// with an FFT of 256 means resampling to 440 × 128 = 56320 Hz, so a frame spans two periods,
// harmonic h falls in bin 2h, and a hop of 64 values is half a period.
const std::string kBanner = "HARMEX: VESKA Phase Vocoder Analysis\nWIN32 Port v1.0 ZEB January 2000\n\n";

// The attribute lets the compiler check the arguments against the format. vsnprintf cuts anything
// past 1023 characters, so this is for single lines of output.
[[gnu::format(printf, 1, 2)]] std::string textf(const char *format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Peak 1, duration 9, 77 frames and "old date" are stale on purpose of the tests: a header that
// harmex failed to rewrite would still carry them. The performer and the comments, by contrast,
// must come through unchanged.
Bytes headfile(const std::string &format = "simple", float sampleRate = 44100)
{
    HeaderFields fields;
    fields.texts = {"Joe", "violin", "1999", "A4", "mf", "none", "all", format, "test tone", "old date"};
    fields.sample_rate = sampleRate;
    fields.peak = 1;
    fields.duration = 9;
    fields.frame_count = 77;
    return headerBytes(fields);
}

WaveFields monoWave(uint32_t rateHz)
{
    WaveFields fields;
    fields.rateHz = rateHz;
    return fields;
}

// The one-entry amplitude list makes a single sinusoid, with amplitude on the 16-bit scale. The
// length is cut to whole frames: 0.13 s at 44100 Hz gives 5733.
Bytes tone16(double frequencyHz, double amplitude, double seconds, uint32_t rate = 44100)
{
    const size_t frames = size_t(seconds * rate);
    return waveBytes(monoWave(rate), toShorts(harmonicTone(frequencyHz, rate, frames, {amplitude})));
}

// One analysis run in its own folder: head.an, the input and out.an.
struct HarmexRun {
    TempDir dir;
    RunResult result;
    std::string head() const { return dir.file("head.an"); }
    std::string out() const { return dir.file("out.an"); }
};

void analyse(HarmexRun &run, const Bytes &head, const std::string &inputName, const Bytes &input,
             std::vector<std::string> leading, const std::string &frequency = "440")
{
    writeBytes(run.head(), head);
    writeBytes(run.dir.file(inputName), input);
    leading.insert(leading.end(), {frequency, run.head(), run.dir.file(inputName), run.out()});
    run.result = runProgram("harmex", leading);
}

// A written analysis file, read back independently of the library's record decoders.
struct Analysis {
    Bytes bytes;
    AnalysisHeader header;
    size_t headerBytes = 0;
    bool isFull() const { return header.analysis_format == "full"; }
    // The full layout has one entry for each of the N / 2 bins, 128 for N = 256; the simple one
    // has an entry per harmonic. The same count sizes the block of initial phases and every
    // record.
    size_t phaseCount() const { return isFull() ? size_t(header.fft_length / 2) : size_t(header.harmonic_count); }
    size_t recordBytes() const { return 8 * phaseCount(); }
    // With 50 harmonics the phases take 200 bytes and a record 400, so 1400 bytes after the header
    // are (1400 - 200) / 400 = 3 records. The division drops a partial record, which is why tests
    // compare the file size as well. The subtraction is unsigned and needs a file that holds at
    // least the header and the phases.
    size_t recordCount() const { return (bytes.size() - headerBytes - 4 * phaseCount()) / recordBytes(); }
    float phase(size_t entry) const { return beFloatAt(bytes, headerBytes + 4 * entry); }
    // An entry is a pair of floats, amplitude at which = 0 and deviation at 1. For 50 harmonics,
    // the deviation of harmonic 3 in record 2 lies 200 + 2 × 400 + 2 × 8 + 4 = 1020 bytes after
    // the header.
    float value(size_t record, size_t entry, int which) const
    {
        return beFloatAt(bytes, headerBytes + 4 * phaseCount() + record * recordBytes() + 8 * entry + 4 * which);
    }
    // Harmonic h of a record, whatever the layout.
    float amplitude(size_t record, int h) const { return value(record, isFull() ? 2 * h : h - 1, 0); }
    // Full records are indexed by bin, so harmonic h is entry 2h, and 128 bins reach up to h = 63.
    // Simple records begin with harmonic 1 at entry 0.
    float deviation(size_t record, int h) const { return value(record, isFull() ? 2 * h : h - 1, 1); }
};

Analysis readAnalysis(const std::string &path)
{
    Analysis a;
    a.bytes = readBytes(path);
    const HeaderStatus status = parseAnalysisHeader(a.bytes.data(), std::min(a.bytes.size(), kHeaderMaxBytes),
                                                    a.bytes.size(), a.header, &a.headerBytes);
    // EXPECT and not ASSERT, because gtest's ASSERT can only leave a function that returns void.
    // After a failed parse the test goes on, but the header fields and the offsets built on them
    // mean nothing.
    EXPECT_EQ(status, HeaderStatus::Ok);
    return a;
}

// The output without its one line that changes from run to run.
std::string withoutDate(const std::string &text)
{
    const std::string marker = "Analysis begun at ";
    std::string out;
    size_t from = 0;
    // The text before each marker is kept and the scan resumes after that line's newline, so both
    // places where a run prints the date are removed. A marked line has to end in a newline: npos
    // + 1 is 0 and would send the scan back to the start.
    for (size_t at; (at = text.find(marker, from)) != std::string::npos; from = text.find('\n', at) + 1)
        out += text.substr(from, at - from);
    return out + text.substr(from);
}

TEST(HarmexProgram, TooFewArgumentsPrintTheUsage)
{
    const std::string usage =
        "usage: " + programPath("harmex") +
        " [-x] [-aN] frequency headfile infile outfile [nhars]\n"
        "       where '-x' means exchange byte order for '.fp' or '.sh' files.\n\n"
        "       where -aN sets analysis type: \n\t1 = full\n\t2 = simple\n"
        "                                    (default: simple)\n";
    // The last case has four words but is still too short, since an option does not count towards
    // the four required arguments.
    const std::vector<std::vector<std::string>> cases = {{}, {"440", "h", "i"}, {"-a1", "440", "h", "i"}};
    for (const auto &args : cases) {
        SCOPED_TRACE(args.size());
        const RunResult r = runProgram("harmex", args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.stdoutText, kBanner + usage);
    }
}

TEST(HarmexProgram, RefusesBadOptionsOnStandardError)
{
    const std::string program = programPath("harmex");
    // Type 3 is inside the accepted range, as a later test shows, so 4 is the first number
    // refused. None of the named files exists, yet standard output holds just the banner: options
    // are judged before any file is opened. These messages end without a newline.
    const struct { const char *option; std::string err; } cases[] = {
        {"-a0", "\nharmex: -a0: analysis type parameter out of range"},
        {"-a4", "\nharmex: -a4: analysis type parameter out of range"},
        {"-axy", "\nharmex: -axy: analysis type parameter out of range"},
        {"-a", "\nharmex: -a: analysis type flag requires parameter"},
        {"-q", program + ": unknown option flag"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        const RunResult r = runProgram("harmex", {c.option, "440", "h.an", "in.wav", "out.an"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.stdoutText, kBanner);
        EXPECT_EQ(r.stderrText, c.err);
    }
}

TEST(HarmexProgram, FilesThatCannotBeOpenedEndTheRun)
{
    TempDir dir;
    writeBytes(dir.file("head.an"), headfile());
    writeBytes(dir.file("in.wav"), tone16(440, 1000, 0.01));
    const std::string head = dir.file("head.an"), in = dir.file("in.wav");
    // Comparing the tail shows that the message is the last thing printed, whatever progress lines
    // came before it. In the third case the folder "no" does not exist, which is where the
    // system's own error text comes from.
    const struct { std::vector<std::string> args; std::string tail; } cases[] = {
        {{"440", dir.file("none.an"), in, dir.file("o.an")}, "cannot open headfile " + dir.file("none.an") + "\n\n"},
        {{"440", head, dir.file("none.wav"), dir.file("o.an")}, "cannot open sample file " + dir.file("none.wav") + "\n\n"},
        {{"440", head, in, dir.file("no/o.an")}, "Cannot create output file " + dir.file("no/o.an") + "\nNo such file or directory\n\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tail);
        const RunResult r = runProgram("harmex", c.args);
        EXPECT_EQ(r.status, 1);
        ASSERT_GE(r.stdoutText.size(), c.tail.size());
        EXPECT_EQ(r.stdoutText.substr(r.stdoutText.size() - c.tail.size()), c.tail);
    }
}

TEST(HarmexProgram, FundamentalThatIsNotPositiveLeavesNoOutput)
{
    // Text that is no number is refused just as zero is. The tail starts with the Comments line,
    // so the refusal follows directly on the printed header data.
    for (const char *frequency : {"0", "abc", "0.0"}) {
        SCOPED_TRACE(frequency);
        HarmexRun run;
        analyse(run, headfile(), "in.wav", tone16(440, 1000, 0.01), {}, frequency);
        EXPECT_EQ(run.result.status, 1);
        const std::string tail = "Comments: test tone\nError: fundamental frequency must be positive.\n";
        ASSERT_GE(run.result.stdoutText.size(), tail.size());
        EXPECT_EQ(run.result.stdoutText.substr(run.result.stdoutText.size() - tail.size()), tail);
        EXPECT_FALSE(fileExists(run.out()));
    }
}

TEST(HarmexProgram, DerivesItsParametersFromFundamentalAndRate)
{
    // For 440 Hz, 22050 / 440 = 50.1 keeps 50 harmonics, 56320 / 44100 = 1.277097 is the factor
    // and 64 / 56320 = 0.001136 s the frame period. For 1000 Hz at 22050 Hz and an FFT of 64,
    // 11025 / 1000 gives 11, 32000 / 22050 gives 1.451247 and 16 / 32000 gives 0.0005 s.
    const struct { uint32_t rate; const char *f0; std::vector<std::string> lines; int n, h; float r, t; } cases[] = {
        {44100, "440",
         {"Number of harmonics kept in analysis is 50\n", "Length of FFT used in analysis is 256\n",
          "Time between analysis frames is 0.001136 seconds\n", "Analysis interp. factor is 1.277097\n"},
         256, 50, 1.27710f, 0.0011364f},
        {22050, "1000",
         {"Number of harmonics kept in analysis is 11\n", "Length of FFT used in analysis is 64\n",
          "Time between analysis frames is 0.000500 seconds\n", "Analysis interp. factor is 1.451247\n"},
         64, 11, 1.451247f, 0.0005f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.f0);
        HarmexRun run;
        // The headfile's rate is 0, so the rate found in the output header can only be that of the
        // WAVE file.
        analyse(run, headfile("simple", 0), "in.wav", tone16(440, 1000, 0.05, c.rate), {}, c.f0);
        ASSERT_EQ(run.result.status, 0) << run.result.stdoutText;
        for (const std::string &line : c.lines)
            EXPECT_NE(run.result.stdoutText.find(line), std::string::npos) << line;
        const Analysis a = readAnalysis(run.out());
        EXPECT_EQ(a.header.fft_length, c.n);
        EXPECT_EQ(a.header.harmonic_count, c.h);
        EXPECT_NEAR(a.header.interp_factor, c.r, 1e-5);
        EXPECT_NEAR(a.header.frame_period, c.t, 1e-7);
        EXPECT_EQ(a.header.sample_rate, float(c.rate));
    }
}

// Everything harmex prints on a run that succeeds, rebuilt from the file it wrote.
TEST(HarmexProgram, PrintsItsProgressAndFinalHeader)
{
    HarmexRun run;
    analyse(run, headfile(), "in.wav", tone16(440, 8000, 0.13), {});
    ASSERT_EQ(run.result.status, 0);
    const Analysis a = readAnalysis(run.out());
    const AnalysisHeader &h = a.header;
    // The expected list below needs both conditions: above 100 the steps of 50 show frames 0, 50
    // and 100, and a count that is no multiple of 50 makes the last frame an entry of its own. A
    // count of 150 would put frame 150 in the list twice.
    ASSERT_GT(h.frame_count, 100);
    ASSERT_NE(h.frame_count % 50, 0);

    std::string expected = kBanner + "Phase vocoder short-time Fourier analysis computation:\n\n" +
                           "Header file " + run.head() + " opened\n" + "open input sample file " +
                           run.dir.file("in.wav") + "\n" + "input file type is wav\n" +
                           "Create analysis data output file " + run.out() + "\n" +
                           "\nheader data read in\n"
                           "Performer is Joe\nInstrument is a violin\nRecorded on 1999\nPitch played is A4\n"
                           "Dynamic level is mf\nVibrato used: none\nFile contains all of tone\n"
                           "Analysis format is: simple\nSignal sample rate is:  44100\nNo. of channels is 1\n"
                           "Comments: test tone\n"
                           "Analysis fund. freq.is 440.000000 Hz\nNumber of harmonics kept in analysis is 50\n"
                           "Length of FFT used in analysis is 256\n"
                           "Time between analysis frames is 0.001136 seconds\n"
                           "Analysis interp. factor is 1.277097\n" +
                           "Analysis begun at " + h.analysis_date + "\n" +
                           "write header to output file  ...completed\nLoad Hamming window\n"
                           "\nStart processing input samples\nLoad initial sample values (frame 0)\n"
                           "Window and rotate data\nDo Fourier transform\n"
                           "Write initial phase data for 50 harmonics\n\n"
                           "Compute and write spectrum data to output file\n";
    std::vector<int> shown;
    for (int frame = 0; frame <= h.frame_count; frame += 50)
        shown.push_back(frame);
    shown.push_back(h.frame_count);
    for (int frame : shown)
        expected += textf("write frame %d, t = %7.3f, a1 = %.1f, df1 = %.3f\n", frame, frame * h.frame_period,
                          a.amplitude(frame, 1), a.deviation(frame, 1));
    // The closing summary repeats the header in another order and with other formats, such as the
    // rate with six decimals. Duration, peak and frame count are known only after the input has
    // been read, so their lines are built from the file.
    expected += "\nFinal header information written to output file:\n\n"
                "Performer is Joe\nInstrument is a violin\nRecorded on 1999\nPitch played is A4\n"
                "Dynamic level is mf\nVibrato used: none\n" +
                textf("Duration of tone is %f seconds\n", h.duration) + "File contains all of tone\n" +
                "Signal sample rate is 44100.000000 Hz\nNo. of channels is 1\nComments: test tone\n"
                "Analysis format is: simple\nAnalysis interp. factor is 1.277097\n" +
                textf("Peak value of signal is %f\n", h.peak) +
                "Analysis fund. freq.is 440.000000 Hz\nTime between analysis frames is 0.001136 seconds\n"
                "Length of FFT used in analysis is 256\nNumber of harmonics in analysis is 50\n" +
                textf("Number of analysis frames is %d\n", h.frame_count) + "Analysis begun at " +
                h.analysis_date + "\n" + "Analysis completed.\nData written to file " + run.out() + "\n";
    EXPECT_EQ(run.result.stdoutText, expected);
    EXPECT_EQ(run.result.stderrText, "");
}

TEST(HarmexProgram, RewritesTheHeaderAndWritesOneRecordMoreThanItCounts)
{
    for (const char *option : {"-a1", "-a2"}) {
        SCOPED_TRACE(option);
        HarmexRun run;
        // A sine starts at 0: no step at the onset for the interpolator to ring on.
        std::vector<int16_t> sine(4410);
        for (size_t i = 0; i < sine.size(); i++)
            sine[i] = int16_t(std::lround(8000 * std::sin(2 * std::numbers::pi * 440 * double(i) / 44100)));
        analyse(run, headfile(), "in.wav", waveBytes(monoWave(44100), sine), {option});
        ASSERT_EQ(run.result.status, 0);
        const Analysis a = readAnalysis(run.out());
        const AnalysisHeader &h = a.header;
        // In the full layout 128 phases of 4 bytes make 2 × 256 and 128 pairs of 8 bytes make 4 ×
        // 256. frame_count is the number of the last frame, counted from 0, so there is one record
        // more than it says.
        const size_t expectedBytes = std::string(option) == "-a1"
                                         ? a.headerBytes + 2 * 256 + size_t(h.frame_count + 1) * 4 * 256
                                         : a.headerBytes + 4 * 50 + size_t(h.frame_count + 1) * 8 * 50;
        EXPECT_EQ(a.bytes.size(), expectedBytes);
        EXPECT_EQ(h.analysis_format, std::string(option) == "-a1" ? "full" : "simple");
        // 0.1 s at 56320 Hz in hops of 64, and the three passes of the tail.
        EXPECT_NEAR(h.frame_count, 0.1 * 56320 / 64, 3);
        EXPECT_FLOAT_EQ(h.duration, h.frame_count * h.frame_period);
        // The peak of the resampled tone: within the interpolator's ripple of the input's.
        EXPECT_NEAR(h.peak, 8000, 0.003 * 8000);
        EXPECT_EQ(h.channel_count, 1);
        EXPECT_EQ(h.fundamental, 440.0f);
        EXPECT_NE(h.analysis_date, "old date");
        EXPECT_EQ(h.analysis_date.size(), 25u);
        EXPECT_EQ(h.performer, "Joe");
        EXPECT_EQ(h.comments, "test tone");
    }
}

// A sinusoid on harmonic h of f0 (or 2 Hz above it) is measured in every frame that lies wholly
// inside the tone; the other harmonics see nothing, since the window leaks only into the odd bins
// beside an even one.
TEST(HarmexProgram, MeasuresASinusoidOnAHarmonic)
{
    const struct { const char *option; int harmonic; double offsetHz; } cases[] = {
        {"-a2", 3, 0.0}, {"-a2", 3, 2.0}, {"-a2", 7, -3.0}, {"-a1", 5, 0.0}, {"-a1", 2, 2.0},
    };
    const double amplitude = 10000;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.option << " harmonic " << c.harmonic << " + " << c.offsetHz);
        HarmexRun run;
        // The tone is shifted but the analysis frequency stays 440. With harmonic 3 and +2 Hz the
        // input is 1322 Hz, and the deviation of harmonic 3 has to come out as 2.
        analyse(run, headfile(), "in.wav", tone16(440.0 * c.harmonic + c.offsetHz, amplitude, 0.2), {c.option});
        ASSERT_EQ(run.result.status, 0);
        const Analysis a = readAnalysis(run.out());
        // Full records hold unscaled magnitudes. A sinusoid of amplitude A in a Hamming window,
        // whose mean is 0.54, gives A / 2 × 0.54 × 256 = 69.12 A in its bin, so the value is
        // divided by 0.27 × 256. Simple records already hold A.
        const float scale = a.isFull() ? 0.27f * 256 : 1.0f;
        for (int frame = 1; frame < a.header.frame_count - 5; frame++) {
            EXPECT_NEAR(a.amplitude(frame, c.harmonic) / scale, amplitude, 0.002 * amplitude) << frame;
            EXPECT_NEAR(a.deviation(frame, c.harmonic), c.offsetHz, 0.02) << frame;
            EXPECT_NEAR(a.amplitude(frame, c.harmonic + 1) / scale, 0, 0.001 * amplitude) << frame;
        }
    }
}

TEST(HarmexProgram, MeasuresEachHarmonicOfARichToneWithinOnePercent)
{
    const std::vector<double> amplitudes = {8000, 5000, 3000, 2500, 1800, 1200, 900, 600, 400, 250};
    const size_t frames = 22050;
    const Bytes wave = waveBytes(monoWave(44100), toShorts(harmonicTone(440, 44100, frames, amplitudes)));
    HarmexRun run;
    analyse(run, headfile(), "in.wav", wave, {});
    ASSERT_EQ(run.result.status, 0);
    const Analysis a = readAnalysis(run.out());
    for (int h = 1; h <= 10; h++) {
        SCOPED_TRACE(h);
        // The tolerance is relative, so it shrinks from 80 for the first harmonic to 2.5 for the
        // tenth. That makes the weak upper harmonics the strict part of this test, since leakage
        // from the strong ones would show there first.
        for (int frame = 2; frame < a.header.frame_count - 5; frame++) {
            EXPECT_NEAR(a.amplitude(frame, h), amplitudes[h - 1], 0.01 * amplitudes[h - 1]) << frame;
            EXPECT_NEAR(a.deviation(frame, h), 0.0, 0.05) << frame;
        }
    }
    // What the interpolator lets through from the ten harmonics stays below 0.03 % of the largest.
    for (int h = 11; h <= 50; h++)
        EXPECT_NEAR(a.amplitude(100, h), 0.0, 2.5) << h;
}

TEST(HarmexProgram, InputEndingInTheFirstFramesGivesThreeRecords)
{
    HarmexRun run;
    // About 100 input samples times 1.277 give fewer than 128 values, not even half of the first
    // 256-value frame. The input thus ends while frame 0 is being loaded, and what follows are the
    // passes that run the tail out: records 0, 1 and 2, with frame_count 2.
    analyse(run, headfile(), "in.wav", tone16(440, 1000, 100.0 / 44100), {});
    ASSERT_EQ(run.result.status, 0);
    const Analysis a = readAnalysis(run.out());
    EXPECT_EQ(a.header.frame_count, 2);
    EXPECT_EQ(a.recordCount(), 3u);
    EXPECT_EQ(a.bytes.size(), a.headerBytes + 4 * 50 + 3 * 8 * 50);
    const std::string &out = run.result.stdoutText;
    EXPECT_NE(out.find("Compute and write spectrum data to output file\nwrite frame 0, t =   0.000"), std::string::npos);
    EXPECT_NE(out.find("\nwrite frame 2, t =   0.002"), std::string::npos);
    EXPECT_NE(out.find("Number of analysis frames is 2\n"), std::string::npos);
}

// Harmonic 1 exactly at half the rate still counts; above it nothing is left, and the run is
// refused before the output exists.
TEST(HarmexProgram, FundamentalWithoutHarmonicsBelowHalfTheRateIsRefused)
{
    const struct { const char *f0; bool refused; } cases[] = {{"30000", true}, {"22051", true}, {"22050", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.f0);
        HarmexRun run;
        analyse(run, headfile(), "in.wav", tone16(440, 1000, 0.01), {}, c.f0);
        // Both outcomes share the same checks: a refusal has status 1 and no file, a success
        // status 0 and a file. 22050 Hz divides half the rate exactly once and so keeps one
        // harmonic.
        EXPECT_EQ(run.result.status, c.refused ? 1 : 0);
        EXPECT_EQ(fileExists(run.out()), !c.refused);
        if (!c.refused) continue;
        const std::string tail = std::string("Error: fundamental frequency ") + c.f0 +
                                 " Hz leaves no harmonic below half the sample rate (22050 Hz).\n";
        ASSERT_GE(run.result.stdoutText.size(), tail.size());
        EXPECT_EQ(run.result.stdoutText.substr(run.result.stdoutText.size() - tail.size()), tail);
    }
}

TEST(HarmexProgram, InitialPhasesLookOneInputSampleAhead)
{
    // Silence: every measured phase is 0, so only the advance remains.
    const Bytes silence = waveBytes(monoWave(44100), std::vector<int16_t>(2000, 0));
    for (const char *option : {"-a1", "-a2"}) {
        SCOPED_TRACE(option);
        HarmexRun run;
        analyse(run, headfile(), "in.wav", silence, {option});
        ASSERT_EQ(run.result.status, 0);
        const Analysis a = readAnalysis(run.out());
        // One input sample turns the fundamental by 2π × 440 / 44100 = 0.0627 rad, and entry e is
        // advanced by e + 1 such steps. This holds in the full layout too, although its entries
        // are bins. The result is not brought back into ±π: entry 127 is expected at 128 × 0.0627
        // = 8.02.
        const double step = 2 * std::numbers::pi * 440 / 44100;
        for (size_t e = 0; e < a.phaseCount(); e++)
            EXPECT_NEAR(a.phase(e), step * double(e + 1), 1e-5) << e;
    }
}

TEST(HarmexProgram, AnalysisTypeThreeAndSwappingWaveInputChangeNothing)
{
    const Bytes wave = tone16(660, 5000, 0.05);
    for (const char *format : {"full", "simple", "compressed"}) {
        SCOPED_TRACE(format);
        // Without a type option the headfile's format decides, and -a3 leaves that as it is. -x is
        // meant for raw input, so a WAVE file must be read the same way with it.
        HarmexRun plain, three, swapped;
        analyse(plain, headfile(format), "in.wav", wave, {});
        analyse(three, headfile(format), "in.wav", wave, {"-a3"});
        analyse(swapped, headfile(format), "in.wav", wave, {"-x"});
        ASSERT_EQ(plain.result.status, 0);
        const Analysis a = readAnalysis(plain.out());
        for (HarmexRun *other : {&three, &swapped}) {
            ASSERT_EQ(other->result.status, 0);
            const Analysis b = readAnalysis(other->out());
            // Only the bytes after the header are compared, because the header holds the date of
            // the run.
            EXPECT_EQ(Bytes(a.bytes.begin() + a.headerBytes, a.bytes.end()),
                      Bytes(b.bytes.begin() + b.headerBytes, b.bytes.end()));
            const std::string otherDir = other->dir.path, plainDir = plain.dir.path;
            std::string text = withoutDate(other->result.stdoutText);
            // The messages name files by full path, so the other run's folder is replaced by the
            // plain run's. The loop ends once no occurrence is left, which needs a plainDir that
            // does not itself contain otherDir.
            for (size_t at; (at = text.find(otherDir)) != std::string::npos;)
                text.replace(at, otherDir.size(), plainDir);
            EXPECT_EQ(text, withoutDate(plain.result.stdoutText));
        }
        EXPECT_EQ(a.header.analysis_format, std::string(format) == "full" ? "full" : "simple");
    }
}

TEST(HarmexProgram, SampleRateComesFromTheInputOrTheHeadfile)
{
    const std::vector<int16_t> samples = toShorts(harmonicTone(440, 22050, 2000, {3000}));
    // The rate in a WAVE file wins over the headfile. Raw input carries none, so the headfile's
    // rate counts, and 0 there falls back to 22050.
    const struct { const char *what; std::string name; Bytes input; float headRate; float rate; } cases[] = {
        {"raw, headfile says 0", "in.sh", rawShortBytes(samples), 0, 22050},
        {"raw, headfile says 16000", "in.sh", rawShortBytes(samples), 16000, 16000},
        {"48000 WAVE, headfile says 22050", "in.wav", waveBytes(monoWave(48000), samples), 22050, 48000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HarmexRun run;
        analyse(run, headfile("simple", c.headRate), c.name, c.input, {});
        ASSERT_EQ(run.result.status, 0) << run.result.stdoutText;
        EXPECT_NE(run.result.stdoutText.find(textf("Signal sample rate is: %6.0f\n", c.rate)), std::string::npos);
        EXPECT_EQ(readAnalysis(run.out()).header.sample_rate, c.rate);
    }
}

TEST(HarmexProgram, CompressedHeadfileYieldsSimpleRecords)
{
    HarmexRun run;
    analyse(run, headfile("compressed"), "in.wav", tone16(440, 5000, 0.05), {});
    ASSERT_EQ(run.result.status, 0);
    // The message shows the format as read from the headfile, while the written header names the
    // format really used. The size check confirms simple records: 50 pairs of 8 bytes each.
    EXPECT_NE(run.result.stdoutText.find("Analysis format is: compressed\n"), std::string::npos);
    const Analysis a = readAnalysis(run.out());
    EXPECT_EQ(a.header.analysis_format, "simple");
    EXPECT_EQ(a.bytes.size(), a.headerBytes + 4 * 50 + size_t(a.header.frame_count + 1) * 8 * 50);
    EXPECT_NEAR(a.amplitude(10, 1), 5000, 0.01 * 5000);
}

TEST(HarmexProgram, ByteSwappedRawInputNeedsTheSwapOption)
{
    const std::vector<float> tone = harmonicTone(440, 22050, 3000, {0.25});
    HarmexRun native, swapped;
    // The native run is the reference. The second input has the same floats with their bytes
    // reversed, and with -x the records have to match to the last byte.
    analyse(native, headfile("simple", 22050), "in.fp", rawFloatBytes(tone), {});
    analyse(swapped, headfile("simple", 22050), "in.fp", rawFloatBytes(tone, true), {"-x"});
    ASSERT_EQ(native.result.status, 0);
    ASSERT_EQ(swapped.result.status, 0);
    const Analysis a = readAnalysis(native.out()), b = readAnalysis(swapped.out());
    EXPECT_EQ(Bytes(a.bytes.begin() + a.headerBytes, a.bytes.end()), Bytes(b.bytes.begin() + b.headerBytes, b.bytes.end()));
    // Float input is taken on the 16-bit scale.
    EXPECT_NEAR(a.amplitude(20, 1), 0.25 * 32767, 0.01 * 0.25 * 32767);
}

}  // namespace

namespace {

// A damaged headfile can claim any rate, and a fundamental can ask for endless frames: both end
// with one message instead of a run that never finishes.
TEST(HarmexProgram, RefusesRatesAndFundamentalsNothingCanBeDerivedFrom)
{
    const Bytes raw = rawShortBytes(std::vector<int16_t>(500, 100));
    // Raw input leaves the rate to the headfile, so the damaged value reaches the check. NaN
    // compares false with every number, so a test for rate <= 0 alone would let it pass. A bad
    // rate stops the run right after the rate line; a bad fundamental is reported after the
    // Comments line. 1e-3 Hz calls for an FFT too long to set up, which shows as the memory
    // message.
    const struct { const char *what; float headRate; const char *f0; std::string tail; } cases[] = {
        {"rate NaN", NAN, "440", "Signal sample rate is:    nan\nError: sample rate must be positive.\n"},
        {"rate -5", -5, "440", "Signal sample rate is:     -5\nError: sample rate must be positive.\n"},
        {"f0 inf", 22050, "inf", "Comments: test tone\nError: fundamental frequency too high for the sample rate.\n"},
        {"f0 1e-3", 22050, "1e-3", "Comments: test tone\nMemory allocation error\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HarmexRun run;
        analyse(run, headfile("full", c.headRate), "in.sh", raw, {}, c.f0);
        EXPECT_EQ(run.result.status, 1);
        const std::string &out = run.result.stdoutText;
        ASSERT_GE(out.size(), c.tail.size());
        EXPECT_EQ(out.substr(out.size() - c.tail.size()), c.tail);
    }
}

}  // namespace

// With more than one thread the resampler runs ahead of the frames on a thread of its own: the file
// and the messages are the same as on one, for inputs that end before the first frame is full, in
// the middle of a hop, and on a piece of a sample.
TEST(HarmexProgram, TheThreadCountChangesNothingInTheFileOrTheMessages)
{
    const std::vector<float> tone = harmonicTone(440, 44100, 30000, {8000, 3000, 1000}, 0.01, 5.5);
    std::vector<int16_t> shorts = toShorts(tone);
    struct Case {
        const char *name;
        size_t samples;
        bool isPiece;
        const char *format;
    } cases[] = {
        {"no samples", 0, false, "simple"},
        {"shorter than a frame", 150, false, "simple"},
        {"a piece of a sample at the end", 20001, true, "simple"},
        {"30000 samples", 30000, false, "simple"},
        {"30000 samples, full", 30000, false, "full"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes sound = rawShortBytes(std::vector<int16_t>(shorts.begin(), shorts.begin() + long(c.samples)));
        // Samples are two bytes, so one more byte leaves half a sample: 20001 × 2 + 1 = 40003
        // bytes.
        if (c.isPiece) sound.push_back(0x12);
        std::string firstText;
        Bytes firstFile;
        // The one-thread run comes first and becomes the reference for the runs with 2 and 4
        // threads.
        for (const char *threads : {"1", "2", "4"}) {
            SCOPED_TRACE(threads);
            TempDir dir;
            writeBytes(dir.file("head.an"), headfile(c.format));
            writeBytes(dir.file("in.sh"), sound);
            RunOptions options;
            options.env = {{"VESKA_THREADS", threads}};
            // The program runs inside the folder and gets bare file names, so its messages hold no
            // temporary path and can be compared as they are, apart from the date.
            options.workingDir = dir.path;
            const RunResult r = runProgram("harmex", {"440", "head.an", "in.sh", "out.an"}, options);
            ASSERT_EQ(r.status, 0) << r.stdoutText << r.stderrText;
            const Analysis a = readAnalysis(dir.file("out.an"));
            const Bytes records(a.bytes.begin() + long(a.headerBytes), a.bytes.end());
            // An empty firstFile marks the first pass. The assertion below keeps this sound: if
            // the records were empty, each pass would take itself for the first and nothing would
            // be compared.
            if (firstFile.empty()) {
                firstFile = records;
                firstText = withoutDate(r.stdoutText);
                ASSERT_FALSE(firstFile.empty());
                continue;
            }
            EXPECT_TRUE(records == firstFile);
            EXPECT_EQ(withoutDate(r.stdoutText), firstText);
        }
    }
}
