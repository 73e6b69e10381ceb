// SPDX-License-Identifier: GPL-3.0-or-later
// In-process tests of the track synthesis: time scaling, link resolution, oscillator segments and output samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "analysis/track_time.h"
#include "synth/track_synthesis.h"

using namespace veska;

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t kHop = 128;

// A peak of a steady partial at hz: the phase falls by 2π·hz·hop/sr from frame to frame.
SynthPeak steadyPeak(float amp, double hz, double phase)
{
    SynthPeak p;
    p.amp = amp;
    p.omega = float(hz * kTwoPi);
    p.phase = float(std::remainder(phase, kTwoPi));
    p.runningPhase = p.phase;
    return p;
}

double wrapped(double phase) { return std::remainder(phase, kTwoPi); }

}  // namespace

TEST(TrackSynthesis, HopIsFramePeriodTimesRateRounded)
{
    EXPECT_EQ(hopSamples(128.0 / 44100.0, 44100.0), 128);
    EXPECT_EQ(hopSamples(128.0 / 44100.0, 22050.0), 64);
    EXPECT_EQ(hopSamples(0.01, 44100.0), 441);
    EXPECT_EQ(hopSamples(1e-6, 44100.0), 0);  // 0.0441 samples
    EXPECT_EQ(hopSamples(0.01, 0.0), 0);
    EXPECT_EQ(hopSamples(-0.01, 44100.0), 0);
    EXPECT_EQ(hopSamples(std::nan(""), 44100.0), 0);
}

TEST(TrackSynthesis, StartOffsetPutsFrameZeroWhereTheAnalysisCentredIt)
{
    const struct { int32_t fft; int32_t hop; double factor; int64_t offset; } cases[] = {
        {4096, 128, 1.0, 895},  // 1024 − 129
        {8192, 128, 1.0, 1919},
        {1024, 128, 1.5, 191},  // 127 × 1.5, rounded
        {1024, 64, 1.0, 64},    // half the hop: half of 127, rounded
        {512, 128, 1.0, -1},    // frame 0 lies a sample before the start: one sample left out
        {256, 128, 1.0, -65},
        {0, 128, 1.0, 0},       // no FFT length, or one no analysis could have used
        {1 << 30, 128, 1.0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fft);
        EXPECT_EQ(startOffsetSamples(preRollFrameTime(c.fft), c.hop, c.factor), c.offset);
    }
}

TEST(TrackSynthesis, FrameLengthsFollowTheGeometricFactor)
{
    TimeScale steady = makeTimeScale(kHop, 1.5, 1.5, 100);
    for (int j = 0; j < 5; ++j, advanceTimeScale(steady)) EXPECT_EQ(frameSamples(kHop, steady.factor), 192u);

    TimeScale slowing = makeTimeScale(kHop, 1.0, 2.0, 100);
    EXPECT_EQ(longestFrameSamples(slowing), 256u);
    for (int j = 0; j < 100; ++j, advanceTimeScale(slowing)) {
        SCOPED_TRACE(j);
        EXPECT_EQ(frameSamples(kHop, slowing.factor), size_t(128.0 * std::pow(2.0, j / 100.0) + 0.5));
    }
    // A file holding more frames than its header counts does not carry the factor past its end.
    for (int j = 0; j < 50; ++j) advanceTimeScale(slowing);
    EXPECT_EQ(frameSamples(kHop, slowing.factor), 256u);

    TimeScale speeding = makeTimeScale(kHop, 1.0, 0.5, 0);  // frame_count 0: the ratio is 0
    advanceTimeScale(speeding);
    EXPECT_EQ(frameSamples(kHop, speeding.factor), 64u);
}

TEST(TrackSynthesis, LinkKContinuesAsTheKthPeak)
{
    const struct {
        const char *what;
        std::vector<int16_t> links;
        size_t nextCount;
        std::vector<int32_t> targets;
    } cases[] = {
        {"increasing links", {1, 0, 3}, 3, {0, -1, 2}},
        {"link past the end stops at the last record", {2, 9}, 3, {1, 2}},
        {"links that do not grow name their own peaks", {2, 2, 1}, 4, {1, 1, 0}},
        {"empty next frame: no target", {1, 2}, 0, {-1, -1}},
        {"negative link reaches no record", {-1, 1}, 3, {-1, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SynthPeak> from(c.links.size());
        for (size_t i = 0; i < from.size(); ++i) from[i].link = c.links[i];
        linkSynthFrame(from, c.nextCount);
        for (size_t i = 0; i < from.size(); ++i) EXPECT_EQ(from[i].target, c.targets[i]) << "record " << i;
    }
}

TEST(TrackSynthesis, SteadyPartialIsAPureCosine)
{
    const double hz = 1000.0;
    const double advance = kTwoPi * hz * kHop / kRate;
    SynthPeak p = steadyPeak(1000.0f, hz, 0.3);
    SynthPeak c = steadyPeak(1000.0f, hz, 0.3 - advance);
    std::vector<float> acc(kHop, 0.0f);
    addOscillatorSegment(p, c, kHop, kRate, kHop, acc.data());
    for (int n = 0; n < kHop; ++n)
        ASSERT_NEAR(acc[n], 1000.0 * std::cos(0.3 + kTwoPi * hz * n / kRate), 0.02) << "sample " << n;
    // The running phase carries the phase on to the next segment.
    EXPECT_NEAR(wrapped(c.runningPhase - (0.3 + advance)), 0.0, 1e-5);
}

TEST(TrackSynthesis, StretchedSegmentKeepsTheFrequency)
{
    const double hz = 440.0;
    const double advance = kTwoPi * hz * kHop / kRate;
    for (size_t stretch : {2u, 3u, 50u}) {
        SCOPED_TRACE(stretch);
        const size_t samples = stretch * kHop;
        SynthPeak p = steadyPeak(1.0f, hz, 0.0);
        SynthPeak c = steadyPeak(1.0f, hz, -advance);
        std::vector<float> acc(samples, 0.0f);
        addOscillatorSegment(p, c, kHop, kRate, samples, acc.data());
        for (size_t n = 0; n < samples; ++n)
            ASSERT_NEAR(acc[n], std::cos(kTwoPi * hz * double(n) / kRate), 1e-4) << "sample " << n;
        EXPECT_NEAR(wrapped(c.runningPhase - double(stretch) * advance), 0.0, 1e-5);
    }
}

TEST(TrackSynthesis, GlideMeetsTheMeasuredPhaseAndFrequency)
{
    // 500 Hz to 520 Hz over one hop: the measured phase at the end falls by the mean frequency.
    const double f0 = 500.0, f1 = 520.0;
    const double advance = kTwoPi * (f0 + f1) / 2 * kHop / kRate;
    SynthPeak p = steadyPeak(1.0f, f0, 1.0);
    SynthPeak c = steadyPeak(1.0f, f1, 1.0 - advance);
    std::vector<float> acc(kHop + 1, 0.0f);
    addOscillatorSegment(p, c, kHop, kRate, kHop, acc.data());
    EXPECT_NEAR(wrapped(c.runningPhase - (1.0 + advance)), 0.0, 1e-4);
    // Continue at the new frequency: no step at the boundary, the next sample follows at f1.
    SynthPeak d = steadyPeak(1.0f, f1, c.phase - kTwoPi * f1 * kHop / kRate);
    std::vector<float> next(kHop, 0.0f);
    addOscillatorSegment(c, d, kHop, kRate, kHop, next.data());
    EXPECT_NEAR(next[0], std::cos(c.runningPhase), 1e-6);
    EXPECT_NEAR(next[1], std::cos(c.runningPhase + kTwoPi * f1 / kRate), 1e-3);
}

// Every sample of a segment against the cubic phase worked out independently in long double: over the
// frame the phase advances by the measured phase difference unwrapped nearest the advance of the
// mean frequency, times the stretch; it leaves and arrives at the peaks' own frequencies; the
// amplitude runs linearly. The cases reach the upper band, frames squeezed below eight samples,
// lengths that are no multiple of eight, and a hundredfold stretch of a phase that does not match
// the frequencies (the cubic term at its largest).
TEST(TrackSynthesis, SegmentFollowsTheCubicThroughBothPeaks)
{
    const struct {
        const char *what;
        double hz0, hz1, mismatch;  // mismatch: radians the end phase lies off the mean-frequency advance
        float amp0, amp1;
        int32_t hop;
        size_t samples;
    } cases[] = {
        {"steady", 1000, 1000, 0, 1000, 1000, 128, 128},
        {"glide", 500, 520, 0, 1, 1, 128, 128},
        {"glide against the phase", 500, 520, 1.0, 1, 1, 128, 128},
        {"upper band", 21000, 20000, -2.5, 3000, 2000, 128, 256},
        {"birth at a long hop", 12345, 12345, 0.5, 0, 1000, 441, 441},
        {"death", 80, 90, -1.0, 20000, 0, 128, 131},
        {"squeezed to one sample", 440, 450, 1.5, 1, 1, 128, 1},
        {"squeezed to five", 440, 450, 1.5, 1, 2, 128, 5},
        {"squeezed to thirteen", 4400, 4500, -1.5, 1, 2, 128, 13},
        {"stretched 7.3", 2000, 2100, 2.0, 1, 1, 128, 934},
        {"stretched 100", 3000, 2990, 3.0, 1, 1, 128, 12800},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const long double t = c.hop / kRate;
        SynthPeak p = steadyPeak(c.amp0, c.hz0, 0.7);
        SynthPeak q = steadyPeak(c.amp1, c.hz1, 0.7 - kTwoPi * (c.hz0 + c.hz1) / 2 * double(t) + c.mismatch);
        const long double w0 = p.omega, w1 = q.omega, psi0 = p.runningPhase;
        const long double measured = (long double)p.phase - q.phase;
        const long double meanAdvance = (w0 + w1) / 2 * t;
        const long double turns = std::round((meanAdvance - measured) / kTwoPi);
        const long double stretch = (long double)c.samples / c.hop;
        const long double total = (measured + kTwoPi * turns) * stretch;
        // The Hermite cubic of the total advance and both frequencies per output sample.
        const long double k = c.samples, v0 = w0 / kRate, v1 = w1 / kRate;
        const long double quadratic = (3 * total - (2 * v0 + v1) * k) / (k * k);
        const long double cubic = ((v0 + v1) * k - 2 * total) / (k * k * k);

        const float before = 0.25f;
        std::vector<float> acc(c.samples + 8, before);
        addOscillatorSegment(p, q, c.hop, kRate, c.samples, acc.data());
        const double scale = std::max(c.amp0, c.amp1);
        for (size_t n = 0; n < c.samples; ++n) {
            const long double x = n;
            const long double phase = psi0 + v0 * x + quadratic * x * x + cubic * x * x * x;
            const long double amp = c.amp0 + (long double)(c.amp1 - c.amp0) * x / k;
            ASSERT_NEAR(acc[n] - before, double(amp * std::cos(phase)), 1e-6 * scale) << "sample " << n;
        }
        for (size_t n = c.samples; n < acc.size(); ++n) ASSERT_EQ(acc[n], before) << "past the end, sample " << n;
        EXPECT_NEAR(wrapped(double(q.runningPhase - (psi0 + total))), 0.0, 1e-5);
    }
}

TEST(TrackSynthesis, DamagedPeakAddsNothingAndLeavesTheNextPhase)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct { const char *what; float amp, omega, phase; } cases[] = {
        {"frequency not a number", 1, std::nanf(""), 0.5f},
        {"infinite frequency", 1, inf, 0.5f},
        {"phase not a number", 1, 2000, std::nanf("")},
        {"infinite amplitude", inf, 2000, 0.5f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SynthPeak p = steadyPeak(1.0f, 300.0, 0.5);
        p.amp = c.amp;
        p.omega = c.omega;
        p.phase = c.phase;
        SynthPeak q = steadyPeak(1.0f, 300.0, 0.25);
        std::vector<float> acc(kHop, 0.0f);
        addOscillatorSegment(p, q, kHop, kRate, kHop, acc.data());
        for (float v : acc) ASSERT_EQ(v, 0.0f);
        EXPECT_EQ(q.runningPhase, 0.25f);
    }
}

TEST(TrackSynthesis, BirthFadesInOverOneFrame)
{
    const double hz = 300.0;
    const double advance = kTwoPi * hz * kHop / kRate;
    SynthPeak birth = steadyPeak(0.0f, hz, 0.0);
    SynthPeak peak = steadyPeak(800.0f, hz, -advance);
    std::vector<SynthPeak> from{birth}, to{peak};
    from[0].link = 1;
    linkSynthFrame(from, to.size());
    std::vector<float> acc(kHop, 99.0f);
    synthesizeFrame(from, to, kHop, kRate, kHop, acc.data());
    for (int n = 0; n < kHop; ++n)
        ASSERT_NEAR(acc[n], 800.0 * n / kHop * std::cos(kTwoPi * hz * n / kRate), 0.02) << "sample " << n;
}

TEST(TrackSynthesis, SilentSegmentsAndUnlinkedPeaksAddNothing)
{
    std::vector<SynthPeak> from{steadyPeak(0.0f, 100.0, 0.5), steadyPeak(5.0f, 200.0, 0.5)};
    std::vector<SynthPeak> to{steadyPeak(0.0f, 100.0, 0.25)};
    from[0].link = 1;  // both ends silent
    from[1].link = 0;  // a death: no continuation
    linkSynthFrame(from, to.size());
    std::vector<float> acc(kHop, 7.0f);
    synthesizeFrame(from, to, kHop, kRate, kHop, acc.data());
    for (float v : acc) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(to[0].runningPhase, 0.25f);
}

TEST(TrackSynthesis, FrameOfNoSamplesLeavesThePhaseFinite)
{
    SynthPeak p = steadyPeak(1.0f, 100.0, 0.5);
    SynthPeak c = steadyPeak(1.0f, 100.0, 0.1);
    float acc[1] = {0};
    addOscillatorSegment(p, c, kHop, kRate, 0, acc);
    EXPECT_EQ(c.runningPhase, 0.5f);
}

// count frames of 40 partials each of a random amplitude, phase and frequency near 200 Hz times
// their number, each linked to the partial of the same number in the next frame.
std::vector<std::vector<SynthPeak>> glidingFrames(std::mt19937 &random, size_t count)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::vector<SynthPeak>> frames(count);
    for (size_t f = 0; f < frames.size(); ++f)
        for (int k = 0; k < 40; ++k) {
            SynthPeak p = steadyPeak(float(3000 * unit(random)), 200.0 * (k + 1) * (1 + 0.05 * unit(random)),
                                     kTwoPi * unit(random));
            p.link = int16_t(k + 1);
            frames[f].push_back(p);
        }
    return frames;
}

// trackosc2 sets every frame's start phases first, in frame order, and then makes the frames'
// samples on any thread in any order: that must give the bits of making them one after another,
// phases included, on this processor's oscillators (whose rounding differs where they fuse
// multiply-adds). Gliding partials over frames of changing length, with a frame of no samples and
// a damaged peak among them.
TEST(TrackSynthesis, PhasesSetFirstGiveTheSamplesOfTheFramesInTurn)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Enough segments that a phase rounded apart would show in some of them.
    std::vector<size_t> lengths{128, 301, 0, 77};
    while (lengths.size() < 60) lengths.push_back(64 + size_t(500 * unit(random)));
    std::vector<std::vector<SynthPeak>> frames = glidingFrames(random, lengths.size() + 1);
    frames[3][2].omega = std::numeric_limits<float>::quiet_NaN();
    for (size_t f = 0; f + 1 < frames.size(); ++f) linkSynthFrame(frames[f], frames[f + 1].size());

    std::vector<std::vector<SynthPeak>> inTurn = frames, phasesFirst = frames;
    std::vector<std::vector<float>> expected, samples;
    for (size_t f = 0; f < lengths.size(); ++f) {
        expected.emplace_back(lengths[f] + 1, 5.0f);
        synthesizeFrame(inTurn[f], inTurn[f + 1], kHop, kRate, lengths[f], expected.back().data());
        advanceOscillatorPhases(phasesFirst[f], phasesFirst[f + 1], kHop, kRate, lengths[f]);
        samples.emplace_back(lengths[f] + 1, 5.0f);
    }
    for (size_t f = lengths.size(); f-- > 0;) {
        const std::vector<SynthPeak> &from = phasesFirst[f], &to = phasesFirst[f + 1];
        synthesizeFrameSamples(from.data(), from.size(), to.data(), to.size(), kHop, kRate, lengths[f],
                               samples[f].data());
    }
    for (size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE(f);
        for (size_t k = 0; k < frames[f].size(); ++k)
            EXPECT_EQ(std::memcmp(&inTurn[f][k].runningPhase, &phasesFirst[f][k].runningPhase, sizeof(float)), 0) << k;
        if (f < samples.size()) {
            EXPECT_EQ(std::memcmp(expected[f].data(), samples[f].data(), expected[f].size() * sizeof(float)), 0);
            EXPECT_EQ(samples[f].back(), 5.0f);  // nothing past the frame's samples
        }
    }
}

// trackex's residual works out each segment's phase steps on any thread and sets the running phases
// from them in frame order: the bits of advanceSegmentPhases, over gliding partials with a frame of
// no samples, a damaged peak, a start phase that is not a number, a silent pair, a link past the
// next frame's end and two links into one peak among them.
TEST(TrackSynthesis, PhaseStepsGiveTheRunningPhasesOfTheAdvance)
{
    std::mt19937 random(12);
    std::vector<size_t> lengths{128, 0, 128, 301};
    while (lengths.size() < 60) lengths.push_back(128);
    std::vector<std::vector<SynthPeak>> frames = glidingFrames(random, lengths.size() + 1);
    frames[3][2].omega = std::numeric_limits<float>::quiet_NaN();
    frames[4][2].runningPhase = std::numeric_limits<float>::infinity();  // kept: the segment into it is damaged
    frames[5][4].amp = frames[6][4].amp = 0;
    frames[7][6].link = 90;
    frames[8][8].link = 10;
    for (size_t f = 0; f + 1 < frames.size(); ++f) linkSynthFrame(frames[f], frames[f + 1].size());

    std::vector<std::vector<SynthPeak>> advanced = frames, stepped = frames;
    std::vector<SegmentPhaseSteps> steps;
    for (size_t f = 0; f < lengths.size(); ++f) {
        advanceSegmentPhases(advanced[f], advanced[f + 1], kHop, kRate, lengths[f]);
        steps.assign(stepped[f].size(), {});
        segmentPhaseSteps(frames[f].data(), frames[f].size(), frames[f + 1].data(), frames[f + 1].size(), kHop, kRate,
                          lengths[f], steps.data());
        applySegmentPhaseSteps(stepped[f].data(), stepped[f].size(), steps.data(), stepped[f + 1].data());
    }
    for (size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE(f);
        for (size_t k = 0; k < frames[f].size(); ++k)
            EXPECT_EQ(std::memcmp(&advanced[f][k].runningPhase, &stepped[f][k].runningPhase, sizeof(float)), 0) << k;
    }
}

TEST(TrackSynthesis, OutputSamplesAreDeemphasisedClippedAndRounded)
{
    OutputState impulse;
    EXPECT_EQ(floatOutputSample(1.0f, false, impulse), 1.0f);
    EXPECT_FLOAT_EQ(floatOutputSample(0.0f, false, impulse), 0.95f);
    EXPECT_FLOAT_EQ(floatOutputSample(0.0f, false, impulse), 0.9025f);

    const struct { float acc; float ampfac; int16_t stored; int32_t clipped; } cases[] = {
        {2.5f, 1.0f, 3, 0},     {1.4f, 1.0f, 1, 0},       {-1.4f, 1.0f, 0, 0},  // z + 0.5 truncated
        {-2.6f, 1.0f, -2, 0},   {40000.0f, 1.0f, 32767, 1}, {-40000.0f, 1.0f, -32768, 1},
        {20000.0f, 2.0f, 32767, 1}, {100.0f, 0.5f, 50, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.acc);
        OutputState state;
        EXPECT_EQ(int16OutputSample(c.acc, c.ampfac, state), c.stored);
        EXPECT_EQ(state.clipped, c.clipped);
        EXPECT_EQ(state.maxAbs, std::fabs(c.acc * c.ampfac));
    }

    OutputState wave;
    EXPECT_EQ(floatOutputSample(32768.0f, true, wave), 1.0f);
    EXPECT_EQ(wave.clipped, 0);
    OutputState loud;
    EXPECT_FLOAT_EQ(floatOutputSample(40000.0f, true, loud), 40000.0f / 32768.0f);
    EXPECT_EQ(loud.clipped, 1);
    EXPECT_EQ(loud.maxAbs, 40000.0f);
    OutputState sun;
    EXPECT_EQ(floatOutputSample(40000.0f, false, sun), 40000.0f);
    EXPECT_EQ(sun.clipped, 0);

    OutputState damaged;
    EXPECT_EQ(int16OutputSample(std::nanf(""), 1.0f, damaged), 0);
}

// The conversion of a frame in blocks gives what the samples give one by one: the values (byte for
// byte, swapped or not), the maximum, the clips and the de-emphasis carried on, whatever the skip
// and across the blocks, with clips both ways, NaN, infinities and values at the rounding's edges.
TEST(TrackSynthesis, BlocksOfSamplesConvertAsSamplesOneByOne)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> loudness(-45000.0f, 45000.0f);
    std::vector<float> acc(1500);
    for (float &v : acc) v = loudness(random);
    const float edges[] = {std::nanf(""), INFINITY, -INFINITY, -0.0f, 32767.0f, 32767.5f, -32768.0f, -32768.5f,
                           -32767.5f, 0.49999997f, -0.5f, 1e30f};
    for (size_t i = 0; i < std::size(edges); ++i) acc[100 + 37 * i] = edges[i];
    const struct { size_t count, skip; float ampfac; bool swap; } cases[] = {
        {1500, 0, 1.0f, false}, {1500, 700, 0.8f, true}, {1500, 1500, 1.0f, false}, {7, 3, 2.0f, false},
        {1029, 1, 0.05f, true}, {0, 0, 1.0f, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " skip " << c.skip << " swap " << c.swap);
        OutputState one{0.25f, 3.0f, 2};
        std::vector<int16_t> expected;
        for (size_t n = 0; n < c.count; ++n) {
            const OutputState before = one;
            int16_t v = int16OutputSample(acc[n], c.ampfac, one);
            if (n < c.skip) {
                one.maxAbs = before.maxAbs;
                one.clipped = before.clipped;
                continue;
            }
            if (c.swap) v = int16_t(uint16_t(v) << 8 | uint16_t(v) >> 8);
            expected.push_back(v);
        }
        OutputState block{0.25f, 3.0f, 2};
        std::vector<int16_t> out(c.count + 1, 12345);
        EXPECT_EQ(int16OutputSamples(acc.data(), c.count, c.skip, c.ampfac, c.swap, block, out.data()), expected.size());
        EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + long(expected.size())), expected);
        EXPECT_EQ(out[expected.size()], 12345);
        EXPECT_EQ(block.maxAbs, one.maxAbs);
        EXPECT_EQ(block.clipped, one.clipped);
        EXPECT_EQ(std::memcmp(&block.deemphasis, &one.deemphasis, sizeof(float)), 0);
    }
}
