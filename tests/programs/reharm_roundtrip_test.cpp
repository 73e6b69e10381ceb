// SPDX-License-Identifier: GPL-3.0-or-later
// Sounds analysed by trackex come back from trackosc2, and from reharm through harmosc, at the
// time and pitch they went in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dsp/fft.h"
#include "tests/support/bytes.h"
#include "tests/support/header_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/track_fixtures.h"

using namespace veska;

namespace {

constexpr double kRate = 44100;

std::vector<double> asDoubles(const std::vector<int16_t> &s) { return std::vector<double>(s.begin(), s.end()); }

// The first sample where the tone reaches half its steady amplitude: its power, averaged over one
// period centred on the sample, reaches a quarter of the steady part's.
double halfAmplitudeOnset(const std::vector<double> &y, size_t period, size_t steadyFrom, size_t steadyTo)
{
    std::vector<double> power(y.size(), 0);
    double sum = 0;
    for (size_t n = 0; n < y.size(); ++n) {
        sum += y[n] * y[n];
        if (n >= period) sum -= y[n - period] * y[n - period];
        if (n + 1 >= period) power[n + 1 - period / 2 - 1] = sum / double(period);
    }
    double steady = 0;
    for (size_t n = steadyFrom; n < steadyTo; ++n) steady += power[n];
    steady /= double(steadyTo - steadyFrom);
    for (size_t n = 1; n < y.size(); ++n) {
        if (power[n] >= steady / 4) return double(n - 1) + (steady / 4 - power[n - 1]) / (power[n] - power[n - 1]);
    }
    return -1;
}

// The lag (output minus input, within half a period either way) at which the two waveforms agree
// best over [from, to).
int bestLag(const std::vector<double> &out, const std::vector<double> &in, size_t from, size_t to, int period)
{
    int best = 0;
    double bestScore = -HUGE_VAL;
    for (int lag = -period / 2; lag <= period / 2; ++lag) {
        double score = 0;
        for (size_t n = from; n < to; ++n) score += out[size_t(int(n) + lag)] * in[n];
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Upward zero crossings per second over [from, to), linearly interpolated between samples.
double crossingRate(const std::vector<double> &y, size_t from, size_t to)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t n = from; n + 1 < to; ++n) {
        if (y[n] < 0 && y[n + 1] >= 0) {
            const double t = double(n) - y[n] / (y[n + 1] - y[n]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * kRate / (last - first) : 0;
}

// Signal-to-error ratio of y's magnitude spectrum against x's, over Hann-windowed frames of 4096
// samples every 2048 samples in [from, to).
double spectralSnrDb(const std::vector<double> &y, const std::vector<double> &x, size_t from, size_t to)
{
    constexpr int kOrder = 11;  // transforms of 2^(order + 1) samples
    constexpr size_t kLength = size_t(2) << kOrder;
    double signal = 0, error = 0;
    for (size_t at = from; at + kLength <= to; at += kLength / 2) {
        std::vector<float> yr(kLength), yi(kLength, 0.0f), xr(kLength), xi(kLength, 0.0f);
        for (size_t n = 0; n < kLength; ++n) {
            const double w = 0.5 - 0.5 * std::cos(6.283185307179586 * double(n) / double(kLength));
            yr[n] = float(w * y[at + n]);
            xr[n] = float(w * x[at + n]);
        }
        fft(yr.data(), yi.data(), kOrder);
        fft(xr.data(), xi.data(), kOrder);
        for (size_t k = 0; k <= kLength / 2; ++k) {
            const double my = std::hypot(yr[k], yi[k]), mx = std::hypot(xr[k], xi[k]);
            signal += mx * mx;
            error += (my - mx) * (my - mx);
        }
    }
    return 10 * std::log10(signal / error);
}

struct Analysed {
    std::string mq;
    std::vector<double> input;
};

// Writes the sound and analyses it with trackex at fmin.
Analysed analyse(const TempDir &dir, const std::string &name, const std::vector<float> &sound, const std::string &fmin)
{
    writeBytes(dir.file(name + ".wav"), waveBytes({}, toShorts(sound)));
    writeBytes(dir.file("head.mq"), headerBytes(trackHeaderFields(44100, 1024, 0)));
    const RunResult r = runProgram("trackex", {fmin, dir.file("head.mq"), dir.file(name + ".wav"), dir.file(name + ".mq"), "0"});
    EXPECT_EQ(r.status, 0) << r.stdoutText;
    return {dir.file(name + ".mq"), asDoubles(toShorts(sound))};
}

std::vector<double> reharmThroughHarmosc(const TempDir &dir, const std::string &mq, const std::vector<std::string> &range)
{
    std::vector<std::string> args{mq, dir.file("x.an")};
    args.insert(args.end(), range.begin(), range.end());
    RunOptions options;
    options.env = {{"TMPDIR", dir.path}};
    const RunResult converted = runProgram("reharm", args, options);
    EXPECT_EQ(converted.status, 0) << converted.stdoutText;
    std::remove(dir.file("x.wav").c_str());
    const RunResult played = runProgram("harmosc", {dir.file("x.an"), dir.file("x.wav")});
    EXPECT_EQ(played.status, 0) << played.stdoutText;
    return asDoubles(waveSamples16(readBytes(dir.file("x.wav"))));
}

}  // namespace

TEST(TrackResynthesis, OnsetComesBackWhereItWas)
{
    if (!fileExists(programPath("trackex")) || !fileExists(programPath("harmosc"))) GTEST_SKIP() << "not built";
    // fmin values that give each FFT length at 44100 Hz.
    const struct { const char *fmin; int fft; } cases[] = {
        {"690", 512}, {"345", 1024}, {"173", 2048}, {"87", 4096}, {"44", 8192}};
    const double f0 = 441;  // a period of exactly 100 samples
    const size_t period = 100;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fft);
        TempDir dir;
        // Silence, then a tone of three harmonics from sample `start`, which lies on the centre of
        // a window of this FFT length, to the end.
        const size_t start = 128 * 80 + size_t(c.fft) / 4 - 1;
        std::vector<float> sound(start + 30000, 0.0f);
        const std::vector<float> tone = harmonicTone(f0, kRate, 30000, {6000, 3000, 1500});
        std::copy(tone.begin(), tone.end(), sound.begin() + long(start));
        const Analysed a = analyse(dir, "burst", sound, c.fmin);
        const size_t steadyFrom = start + size_t(c.fft), steadyTo = start + 20000;

        const RunResult r = runProgram("trackosc2", {a.mq, dir.file("t.wav"), "1", "1"});
        ASSERT_EQ(r.status, 0) << r.stdoutText;
        const std::vector<double> y = asDoubles(waveSamples16(readBytes(dir.file("t.wav"))));
        ASSERT_GT(y.size(), steadyTo + period);
        EXPECT_NEAR(halfAmplitudeOnset(y, period, steadyFrom, steadyTo), double(start), double(period) / 2);
        EXPECT_NEAR(bestLag(y, a.input, steadyFrom, steadyTo, int(period)), 0, 1);

        const std::vector<double> h = reharmThroughHarmosc(dir, a.mq, {"300", "600", "0", "0.05", "441", "3"});
        ASSERT_GT(h.size(), steadyTo + period);
        EXPECT_NEAR(halfAmplitudeOnset(h, period, steadyFrom, steadyTo), double(start), 128);
    }
}

TEST(TrackResynthesis, TonegenTonesKeepPitchAndWaveformThroughReharm)
{
    if (!fileExists(programPath("trackex")) || !fileExists(programPath("harmosc"))) GTEST_SKIP() << "not built";
    for (int harmonics : {1, 3, 5}) {
        SCOPED_TRACE(harmonics);
        TempDir dir;
        RunOptions answers;
        answers.workingDir = dir.path;
        answers.stdinText = "tone.wav\n" + std::to_string(harmonics) + "\nc\n441\n1\n10000\n";
        ASSERT_EQ(runProgram("tonegen", {}, answers).status, 0);
        writeBytes(dir.file("head.mq"), headerBytes(trackHeaderFields(44100, 1024, 0)));
        ASSERT_EQ(runProgram("trackex", {"100", dir.file("head.mq"), dir.file("tone.wav"), dir.file("tone.mq"), "0"}).status, 0);
        const std::vector<double> in = asDoubles(waveSamples16(readBytes(dir.file("tone.wav"))));
        const std::vector<double> out = reharmThroughHarmosc(
            dir, dir.file("tone.mq"), {"300", "600", "0", "0.05", "441", std::to_string(harmonics)});
        // The steady part, clear of the analysis window at either end. harmosc starts every
        // harmonic from its own initial phase, so the comparison is of magnitude spectra.
        const size_t from = 6000, to = 36000;
        ASSERT_GT(out.size(), to);
        EXPECT_GT(spectralSnrDb(out, in, from, to), 25.0);
        // The pitch: upward zero crossings per second over the steady part, as the tone's own.
        EXPECT_NEAR(crossingRate(out, from, to), crossingRate(in, from, to), 0.0005 * crossingRate(in, from, to));
    }
}
