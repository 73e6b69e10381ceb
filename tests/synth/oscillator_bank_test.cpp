// SPDX-License-Identifier: GPL-3.0-or-later
// The oscillator bank's sample loop: timing, table reads, interpolation and damaged values.
#include "synth/oscillator_bank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "synth/synthesize.h"

using namespace veska;

namespace {

struct Frames {
    int harmonics;
    int frameCount;
    std::vector<float> amplitude;
    std::vector<float> deviation;
    float fundamental;

    Frames(int h, int f, float f0)
        : harmonics(h), frameCount(f), amplitude(size_t(h + 1) * f, 0.0f), deviation(size_t(h + 1) * f, 0.0f),
          fundamental(f0)
    {
    }
    float &a(int j, int k) { return amplitude[size_t(j) * (harmonics + 1) + k]; }
    float &d(int j, int k) { return deviation[size_t(j) * (harmonics + 1) + k]; }
    BankFrames view() const
    {
        return {amplitude.data(), deviation.data(), frameCount, harmonics + 1, fundamental};
    }
};

bool collect(void *context, const float *samples, size_t count)
{
    auto &out = *static_cast<std::vector<float> *>(context);
    out.insert(out.end(), samples, samples + count);
    return true;
}

// Takes one block, then refuses, as a full output does.
bool takeOneBlock(void *context, const float *samples, size_t count)
{
    auto &out = *static_cast<std::vector<float> *>(context);
    if (!out.empty()) return false;
    out.insert(out.end(), samples, samples + count);
    return true;
}

struct BankRun {
    std::vector<float> samples;
    SpanResult result;
};

// Runs one span at rate R with the given initial phases in radians ([k], k = 1..H). clockRate, when
// given, is the clock's samples per second of frame time instead of R; wide false forces the
// portable kernel.
BankRun runBank(const Frames &frames, std::vector<float> phases, float rate, float framePeriod, float start, float end,
                const float *table = nullptr, double clockRate = std::numeric_limits<double>::quiet_NaN(),
                bool wide = true)
{
    static const std::unique_ptr<float[]> cosTable = makeCosineTable();
    phases.resize(size_t(frames.harmonics) + 1, 0.0f);
    OscillatorBank bank;
    prepareOscillatorBank(bank, frames.view(), phases.data(), frames.harmonics, float(5000.0 / rate),
                          table ? table : cosTable.get());
    bank.wide = bank.wide && wide;
    BankRun run;
    const SampleSink sink = {collect, &run.samples};
    run.result = runSpan(bank, frames.view(), framePeriod, start, end, std::isnan(clockRate) ? rate : clockRate, sink);
    return run;
}

TEST(CosineTable, OnePeriodOf5000StepsWithTheLastEntryRepeatingTheFirst)
{
    const std::unique_ptr<float[]> table = makeCosineTable();
    ASSERT_TRUE(table);
    EXPECT_EQ(table[0], 1.0f);
    EXPECT_EQ(table[5000], 1.0f);
    EXPECT_NEAR(table[1250], 0.0f, 1e-6);
    EXPECT_EQ(table[2500], -1.0f);
    EXPECT_EQ(cosineTableStep(), float(M_PI / 2500.0));
}

TEST(OscillatorBank, StopsOneFrameBeforeTheEndWhateverTheDurationSays)
{
    // 100 frames of 0.01 s: samples until t / 0.01 reaches 99, although the duration says 1.0 s.
    const Frames frames(1, 100, 441.0f);
    const BankRun run = runBank(frames, {}, 22050.0f, 0.01f, 0.0f, 1.0f);
    EXPECT_EQ(run.result.end, SpanEnd::FramesRanOut);
    EXPECT_NEAR(double(run.samples.size()), 0.99 * 22050, 3.0);

    // Every sample whose time n / R lies before frame 99.
    size_t expected = 0;
    while (double(expected) / 22050.0 / double(0.01f) < 99.0) ++expected;
    EXPECT_EQ(run.samples.size(), expected);
}

TEST(OscillatorBank, EndTimeBoundsTheSpanAndANegativeEndGivesNothing)
{
    const Frames frames(1, 100, 441.0f);
    const BankRun tenth = runBank(frames, {}, 1000.0f, 0.01f, 0.0f, 0.1f);
    EXPECT_EQ(tenth.result.end, SpanEnd::EndTime);
    EXPECT_NEAR(double(tenth.samples.size()), 101.0, 1.0);  // t = 0, 0.001, ... up to 0.1
    EXPECT_TRUE(runBank(frames, {}, 1000.0f, 0.01f, 0.0f, -0.5f).samples.empty());
    EXPECT_TRUE(runBank(frames, {}, 1000.0f, 0.01f, 0.3f, 0.2f).samples.empty());
    EXPECT_TRUE(runBank(Frames(1, 1, 441.0f), {}, 1000.0f, 0.01f, 0.0f, 1.0f).samples.empty());
}

TEST(OscillatorBank, OneHarmonicAt441HzIsACosineOfPeriod50)
{
    Frames frames(1, 100, 441.0f);
    for (int j = 0; j < 100; ++j) frames.a(j, 1) = 1000.0f;
    const BankRun run = runBank(frames, {}, 22050.0f, 0.01f, 0.0f, 0.5f);
    ASSERT_GT(run.samples.size(), 10000u);
    EXPECT_EQ(run.samples[0], 1000.0f);
    // One table step of phase error is 2π/5000 of the amplitude: about 1.26.
    for (size_t n = 0; n < run.samples.size(); ++n)
        ASSERT_NEAR(run.samples[n], 1000.0 * std::cos(2.0 * M_PI * double(n) / 50.0), 1.5) << "sample " << n;
}

TEST(OscillatorBank, PhaseReductionReadsTheRightEntry)
{
    // A table holding its own index shows which entry each phase reads.
    std::vector<float> indexTable(kTableEntries);
    for (int i = 0; i < kTableEntries; ++i) indexTable[i] = float(i);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char *what;
        float steps;
        float index;
    } cases[] = {
        {"zero", 0.0f, 0},
        {"just below a period", 4999.9995f, 4999},
        {"exactly one period", 5000.0f, 5000},
        {"just past one period", std::nextafter(5000.0f, 6000.0f), 0},
        {"one and a half periods", 7500.0f, 2500},
        {"exactly two periods", 10000.0f, 5000},
        {"one step back", -1.0f, 4999},
        {"one period back", -5000.0f, 0},
        {"NaN from a damaged file", nan, 0},
        {"far out of range", 1e30f, 5000},
        {"negative zero", -0.0f, 0},
        {"just below the first product that rounds to one", 4999.9995f, 4999},
        {"the top of the short reduction", 9999.0f, 4999},
        {"just past the top of the short reduction", std::nextafter(9999.0f, 10000.0f), 4999},
        {"just below two periods", std::nextafter(10000.0f, 0.0f), 4999},
    };
    Frames frames(1, 3, 0.0f);
    for (int j = 0; j < 3; ++j) frames.a(j, 1) = 1.0f;
    for (const bool wide : {true, false})
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.what) + (wide ? ", wide kernel" : ", portable kernel"));
        OscillatorBank bank;
        const std::vector<float> phases = {0.0f, 0.0f};
        prepareOscillatorBank(bank, frames.view(), phases.data(), 1, 0.0f, indexTable.data());
        bank.wide = bank.wide && wide;
        bank.phase[1] = c.steps;
        std::vector<float> out;
        runSpan(bank, frames.view(), 0.01f, 0.0f, 0.0f, 1000.0, {collect, &out});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], c.index);
    }
}

TEST(OscillatorBank, InterpolatesAmplitudeAndFrequencyBetweenFrames)
{
    // Amplitude 0 -> 1000 over one frame; frequency (deviation only) 0 -> 1000 Hz.
    Frames frames(1, 2, 0.0f);
    frames.a(1, 1) = 1000.0f;
    frames.d(1, 1) = 1000.0f;
    std::vector<float> indexTable(kTableEntries, 1.0f);
    const BankRun run = runBank(frames, {}, 1000.0f, 0.01f, 0.0f, 1.0f, indexTable.data());
    ASSERT_EQ(run.samples.size(), 10u);
    for (size_t n = 0; n < 10; ++n) EXPECT_NEAR(run.samples[n], 100.0 * double(n), 0.01) << n;

    // The phase advance follows the interpolated deviation: steps per sample = f × 5000 / R.
    std::vector<float> table(kTableEntries);
    for (int i = 0; i < kTableEntries; ++i) table[i] = float(i);
    Frames flat(1, 2, 0.0f);
    flat.a(0, 1) = flat.a(1, 1) = 1.0f;
    flat.d(1, 1) = 100.0f;
    const BankRun phase = runBank(flat, {}, 1000.0f, 0.01f, 0.0f, 1.0f, table.data());
    float expected = 0;
    for (size_t n = 0; n < phase.samples.size(); ++n) {
        EXPECT_NEAR(phase.samples[n], std::floor(expected), 1.0) << n;
        expected += 10.0f * float(n) * 5.0f;  // deviation 10 n Hz at sample n, 5 steps per Hz
    }
}

TEST(OscillatorBank, VectorPassGivesTheBitsOfThePlainLoop)
{
    // Many harmonics (several vectors of them) and few (one vector, its phases carried from sample
    // to sample) with changing amplitudes, deviations and phases, against the loop written out one
    // harmonic at a time in the plain order: every sample must agree to the bit.
    for (const int harmonics : {37, 5}) {
    SCOPED_TRACE(harmonics);
    const int frameCount = 12;
    Frames frames(harmonics, frameCount, 196.0f);
    std::vector<float> phases(harmonics + 1);
    for (int k = 1; k <= harmonics; ++k) {
        phases[k] = float(std::sin(k * 1.7) * 3.0);
        for (int j = 0; j < frameCount; ++j) {
            frames.a(j, k) = float(3000.0 / k * (1.0 + 0.3 * std::sin(j * 0.9 + k)));
            frames.d(j, k) = float(2.5 * k * std::cos(j * 0.4 + k * 0.3));
        }
    }
    const float rate = 44100.0f, period = 0.0116f;
    const std::unique_ptr<float[]> table = makeCosineTable();
    const float step = cosineTableStep();
    const float incScale = float(5000.0 / rate);
    // The wide kernel where the processor has one, and the portable one, must both give these bits.
    for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide kernel" : "portable kernel");
    const BankRun run = runBank(frames, phases, rate, period, 0.0f, 10.0f, nullptr,
                                std::numeric_limits<double>::quiet_NaN(), wide);
    ASSERT_GT(run.samples.size(), 5000u);
    std::vector<float> p(harmonics + 1);
    for (int k = 1; k <= harmonics; ++k) p[k] = phases[k] / step;
    for (size_t n = 0; n < run.samples.size(); ++n) {
        const double t = double(n) / double(rate);
        const double x = t / double(period);
        const int j = int(x);
        const float frac = float(x - j), w0 = 1.0f - frac;
        float s = 0;
        for (int k = 1; k <= harmonics; ++k) {
            float q = p[k] - 5000.0f * float(int(double(p[k]) * double(0.0002f)));
            if (q < 0) q += 5000.0f;
            const float a = frames.a(j, k) * w0 + frames.a(j + 1, k) * frac;
            s += a * table[int(q)];
            p[k] = q + (float(k) * 196.0f + frames.d(j, k) * w0 + frames.d(j + 1, k) * frac) * incScale;
        }
        ASSERT_EQ(run.samples[n], s) << "sample " << n;
    }
    }
    }
}


TEST(OscillatorBank, WideKernelGivesThePortableBitsWhenPhasesLeaveTheTableMidStretch)
{
    // The wide kernel runs a stretch's phases with the short reduction and runs them again with the
    // whole one only when a phase left [0, 9999]. Frames that fling the phases out (a huge, a
    // hugely negative, a NaN deviation) in the middle of stretches, with frames far apart, a few
    // dozen samples apart (stretches ending in a few samples) and closer than a vector of samples,
    // and harmonic counts odd and even, one vector and several: both kernels must give the same bits.
    const struct {
        int harmonics;
        float period;
    } cases[] = {{1, 0.0116f}, {16, 0.00077f}, {17, 0.0116f}, {50, 0.00113f}, {9, 0.0002f}};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto &c : cases) {
        SCOPED_TRACE("harmonics " + std::to_string(c.harmonics) + ", period " + std::to_string(c.period));
        const int frameCount = 40;
        Frames frames(c.harmonics, frameCount, 220.0f);
        for (int j = 0; j < frameCount; ++j)
            for (int k = 1; k <= c.harmonics; ++k) {
                frames.a(j, k) = float(2000.0 / k * (1.0 + 0.5 * std::sin(j + k)));
                frames.d(j, k) = float(3.0 * std::cos(j * 0.7 + k));
            }
        const int last = c.harmonics;
        frames.d(9, last) = 4.0e7f;
        frames.d(17, 1) = -6.0e6f;
        frames.d(25, (last + 1) / 2) = nan;
        const float end = c.period * float(frameCount);
        const BankRun wide = runBank(frames, {}, 44100.0f, c.period, 0.0f, end);
        const BankRun portable =
            runBank(frames, {}, 44100.0f, c.period, 0.0f, end, nullptr, std::numeric_limits<double>::quiet_NaN(), false);
        ASSERT_EQ(wide.samples.size(), portable.samples.size());
        ASSERT_GT(wide.samples.size(), 30u);
        for (size_t n = 0; n < wide.samples.size(); ++n)
            ASSERT_EQ(std::bit_cast<uint32_t>(wide.samples[n]), std::bit_cast<uint32_t>(portable.samples[n]))
                << "sample " << n;
    }
}
TEST(OscillatorBank, AClockThatCannotAdvanceEndsTheSpan)
{
    const Frames frames(1, 100, 441.0f);
    // From t = 0.5 a step of 1e-20 s is lost even in double precision; a negative rate never moves
    // forward.
    for (const double clockRate : {1e20, -1000.0}) {
        SCOPED_TRACE(clockRate);
        const BankRun run = runBank(frames, {}, 1000.0f, 0.01f, 0.5f, 0.9f, nullptr, clockRate);
        EXPECT_EQ(run.result.end, SpanEnd::ClockStalled);
        EXPECT_EQ(run.samples.size(), 1u);
    }
    // No rate at all: the next sample would be infinitely far, so the first is the only one.
    const BankRun still = runBank(frames, {}, 1000.0f, 0.01f, 0.5f, 0.9f, nullptr, 0.0);
    EXPECT_EQ(still.result.end, SpanEnd::EndTime);
    EXPECT_EQ(still.samples.size(), 1u);
}

TEST(OscillatorBank, TheClockKeepsExactTimeOverLongSpans)
{
    // Frames far apart so that only the clock decides the length: n / R for every sample up to the
    // end, however far. A float clock stalled at 512 s (at 44.1 kHz) or 1024 s (at 22.05 kHz) and
    // drifted by a percent long before.
    const struct {
        float rate, end;
    } cases[] = {{44100.0f, 60.0f}, {22050.0f, 1100.0f}, {1000.0f, 0.1f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.end);
        const Frames frames(1, 3, 100.0f);
        const BankRun run = runBank(frames, {}, c.rate, 4000.0f, 0.0f, c.end);
        EXPECT_EQ(run.result.end, SpanEnd::EndTime);
        size_t expected = size_t(double(c.end) * double(c.rate));
        while (double(expected + 1) / double(c.rate) <= double(c.end)) ++expected;
        while (double(expected) / double(c.rate) > double(c.end)) --expected;
        EXPECT_EQ(run.samples.size(), expected + 1);
        EXPECT_NEAR(run.result.lastTime, double(c.end), 1.0 / double(c.rate));
    }
}

TEST(OscillatorBank, ProgressPrintsEachTenthOfASecondOnce)
{
    // A rate whose samples land on and beside the tenths, a span started mid-way (as harmosc2's
    // later segments are) and one that goes back in time.
    const Frames frames(1, 400, 100.0f);
    const std::unique_ptr<float[]> table = makeCosineTable();
    const struct {
        double rate;
        float start, end;
        const char *printed;
    } cases[] = {
        {1000.0, 0.0f, 0.35f, "0.00  0.10  0.20  0.30  "},
        {44100.0, 0.0f, 0.25f, "0.00  0.10  0.20  "},
        {333.0, 0.05f, 0.31f, "0.05  0.10  0.20  0.30  "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.printed);
        OscillatorBank bank;
        const std::vector<float> phases = {0.0f, 0.0f};
        prepareOscillatorBank(bank, frames.view(), phases.data(), 1, 0.0f, table.get());
        char *text = nullptr;
        size_t size = 0;
        bank.progress = open_memstream(&text, &size);
        std::vector<float> out;
        runSpan(bank, frames.view(), 0.01f, c.start, c.end, c.rate, {collect, &out});
        std::fclose(bank.progress);
        EXPECT_STREQ(text, c.printed);
        std::free(text);
    }
}

// A window over the matrices, counting its reads; fails from frame failAt on.
struct CopyingWindow {
    const Frames *frames;
    int reads = 0;
    int failAt = 1 << 30;
};

bool copyFrames(void *context, int first, int count, float *amplitude, float *deviation)
{
    CopyingWindow &w = *static_cast<CopyingWindow *>(context);
    ++w.reads;
    if (first + count > w.failAt) return false;
    const size_t width = size_t(w.frames->harmonics) + 1;
    std::copy_n(w.frames->amplitude.begin() + long(size_t(first) * width), size_t(count) * width, amplitude);
    std::copy_n(w.frames->deviation.begin() + long(size_t(first) * width), size_t(count) * width, deviation);
    return true;
}

// Frames read through a window give the samples of frames held whole, whatever the window's size,
// also over spans that step back into frames already passed (harmosc2's segments) and clocks that
// cross several frames within one block.
TEST(OscillatorBank, AWindowOfFramesGivesTheSamplesOfTheWholeMatrices)
{
    Frames frames(7, 40, 300.0f);
    for (int j = 0; j < 40; ++j)
        for (int k = 1; k <= 7; ++k) {
            frames.a(j, k) = 1000.0f / float(k) + float((j * 37 + k * 11) % 50);
            frames.d(j, k) = float((j * 13 + k) % 9) - 4.0f;
        }
    static const std::unique_ptr<float[]> table = makeCosineTable();
    const std::vector<float> phases = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f};
    const struct { float start, end; double rate; } spans[] = {{0.0f, 0.13f, 8000.0}, {0.12f, 0.25f, 3000.0},
                                                              {0.24f, 0.5f, 50.0}};
    const auto play = [&](FrameWindow *window) {
        OscillatorBank bank;
        BankFrames view = frames.view();
        view.window = window;
        prepareOscillatorBank(bank, view, phases.data(), 7, float(5000.0 / 8000.0), table.get());
        std::vector<float> out;
        for (const auto &s : spans) {
            const SpanResult r = runSpan(bank, view, 0.01f, s.start, s.end, s.rate, {collect, &out});
            EXPECT_NE(r.end, SpanEnd::FramesUnreadable);
        }
        return out;
    };
    const std::vector<float> whole = play(nullptr);
    ASSERT_GT(whole.size(), 1000u);
    for (int capacity : {2, 3, 256}) {
        SCOPED_TRACE(capacity);
        CopyingWindow source{&frames};
        FrameWindow window;
        window.fill = copyFrames;
        window.context = &source;
        window.capacity = capacity;
        EXPECT_EQ(play(&window), whole);
        if (capacity == 256) {
            EXPECT_EQ(source.reads, 1);  // every frame fits: read once, steps back included
        }
    }

    // A window that cannot read stops the span at the frame it lacks, having given out nothing
    // of the block that needed it.
    CopyingWindow failing{&frames, 0, 20};
    FrameWindow window;
    window.fill = copyFrames;
    window.context = &failing;
    window.capacity = 4;
    OscillatorBank bank;
    BankFrames view = frames.view();
    view.window = &window;
    prepareOscillatorBank(bank, view, phases.data(), 7, float(5000.0 / 8000.0), table.get());
    std::vector<float> out;
    const SpanResult r = runSpan(bank, view, 0.01f, 0.0f, 0.39f, 8000.0, {collect, &out});
    EXPECT_EQ(r.end, SpanEnd::FramesUnreadable);
    EXPECT_LE(out.size(), size_t(0.19 * 8000));
    EXPECT_EQ(std::vector<float>(whole.begin(), whole.begin() + long(out.size())), out);

    // A sink that refuses stops the span there: no later block is made, none counted.
    std::vector<float> taken;
    OscillatorBank refused;
    prepareOscillatorBank(refused, frames.view(), phases.data(), 7, float(5000.0 / 8000.0), table.get());
    const SpanResult stopped = runSpan(refused, frames.view(), 0.01f, 0.0f, 0.39f, 8000.0, {takeOneBlock, &taken});
    EXPECT_EQ(stopped.end, SpanEnd::SinkRefused);
    EXPECT_EQ(stopped.samples, taken.size());
    EXPECT_LT(taken.size(), whole.size());
    EXPECT_EQ(std::vector<float>(whole.begin(), whole.begin() + long(taken.size())), taken);
}

TEST(HarmonicLimit, KeepsHarmonicsUpToHalfTheRate)
{
    const struct {
        int harmonics;
        float rate, fundamental;
        int kept;
    } cases[] = {
        {60, 22050, 440, 25}, {20, 22050, 440, 20}, {50, 44100, 441, 50}, {51, 44100, 441, 50},
        {8, 22050, 0, 8},     {8, -100, 440, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.harmonics);
        EXPECT_EQ(limitHarmonics(c.harmonics, c.rate, c.fundamental), c.kept);
    }
}

}  // namespace
