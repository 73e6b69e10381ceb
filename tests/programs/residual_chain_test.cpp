// SPDX-License-Identifier: GPL-3.0-or-later
// trackex -r and trackosc2 -r together: the noise the partials leave out comes back at its level,
// stretched with them, the same from run to run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/residual_file.h"
#include "dsp/harmonic_floor.h"
#include "dsp/shaped_noise.h"
#include "tests/support/bytes.h"
#include "tests/support/header_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/track_fixtures.h"

namespace {

constexpr double kRate = 44100, kF0 = 440;
constexpr size_t kLength = 66150;  // 1.5 s

// A file's bytes after its analysis header (ten texts, each ending in a NUL, then 40 bytes of
// numbers), which holds the time of its run to the second.
Bytes afterHeader(const Bytes &file)
{
    size_t at = 0;
    for (int texts = 0; texts < 10 && at < file.size(); ++at)
        if (file[at] == 0) ++texts;
    return Bytes(file.begin() + long(std::min(at + 40, file.size())), file.end());
}

// A steady tone of 12 harmonics of amplitude 6000/h, plus, when noiseDb is given, white noise
// through two band-pass biquads around 1-8 kHz at noiseDb against the tone's level.
std::vector<float> toneWithNoise(double noiseDb, bool withNoise)
{
    std::vector<double> tone(kLength, 0.0);
    double tonePower = 0;
    for (int h = 1; h <= 12; ++h) {
        const double a = 6000.0 / h;
        tonePower += a * a / 2;
        for (size_t n = 0; n < kLength; ++n) tone[n] += a * std::sin(2 * M_PI * kF0 * h * double(n) / kRate + h);
    }
    std::vector<float> out(tone.begin(), tone.end());
    if (!withNoise) return out;
    // Band-pass biquads (bandwidth in octaves as the cookbook gives them) at the band's geometric middle.
    const double w0 = 2 * M_PI * std::sqrt(1000.0 * 8000.0) / kRate, alpha = std::sin(w0) * std::sinh(std::log(2) / 2 * 3 * w0 / std::sin(w0));
    const double b0 = alpha, b2 = -alpha, a0 = 1 + alpha, a1 = -2 * std::cos(w0), a2 = 1 - alpha;
    std::vector<double> noise(kLength);
    unsigned state = 2024;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0, z1 = 0, z2 = 0, u1 = 0, u2 = 0;
    double power = 0;
    for (size_t n = 0; n < kLength; ++n) {
        state = state * 1664525u + 1013904223u;
        const double x = double(state >> 8) / double(1u << 24) - 0.5;
        const double y = (b0 * x + b2 * x2 - a1 * y1 - a2 * y2) / a0;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        const double z = (b0 * y + b2 * u2 - a1 * z1 - a2 * z2) / a0;
        u2 = u1, u1 = y, z2 = z1, z1 = z;
        noise[n] = z;
        power += z * z;
    }
    const double scale = std::sqrt(tonePower * std::pow(10, noiseDb / 10) / (power / double(kLength)));
    for (size_t n = 0; n < kLength; ++n) out[n] += float(noise[n] * scale);
    return out;
}

std::vector<double> samplesOf(const std::string &path)
{
    const std::vector<int16_t> s = waveSamples16(readBytes(path));
    return std::vector<double>(s.begin(), s.end());
}

// The level between the harmonics over the steady middle of a sound stretched by factor.
double floorDb(const std::vector<double> &s, double factor = 1)
{
    return veska::harmonicFloorDb(s, kRate, kF0, size_t(0.2 * kRate * factor), size_t(1.3 * kRate * factor));
}

struct Chain {
    TempDir dir;
    RunOptions options;

    void analyse(const std::vector<float> &recording, const char *threshold = "40")
    {
        writeBytes(dir.file("in.wav"), waveBytes({}, toShorts(recording)));
        writeBytes(dir.file("head.an"), headerBytes(trackHeaderFields(44100, 1024, 0)));
        const RunResult r = runProgram("trackex", {"-r", dir.file("in.rs"), "100", dir.file("head.an"), dir.file("in.wav"),
                                                   dir.file("in.mq"), threshold},
                                       options);
        ASSERT_EQ(r.status, 0) << r.stdoutText << r.stderrText;
    }
    std::vector<double> play(const std::string &name, bool withResidual, const char *factor = "1")
    {
        std::vector<std::string> args;
        if (withResidual) args = {"-r", dir.file("in.rs")};
        for (const std::string &a : {dir.file("in.mq"), dir.file(name), std::string(factor), std::string(factor)})
            args.push_back(a);
        const RunResult r = runProgram("trackosc2", args, options);
        EXPECT_EQ(r.status, 0) << r.stdoutText << r.stderrText;
        return samplesOf(dir.file(name));
    }
};

}  // namespace

TEST(ResidualChain, TheNoiseBetweenThePartialsComesBackAtItsLevel)
{
    Chain chain;
    const std::vector<float> recording = toneWithNoise(-15, true);
    chain.analyse(recording);
    const double original = floorDb(std::vector<double>(recording.begin(), recording.end()));
    const double sines = floorDb(chain.play("sines.wav", false));
    EXPECT_LT(sines - original, -10) << "the partials alone already keep the noise: the test shows nothing";
    EXPECT_NEAR(floorDb(chain.play("noise.wav", true)) - original, 0, 1.5);
    // Stretched to twice the length, the noise keeps its level and its band (not pitched down).
    EXPECT_NEAR(floorDb(chain.play("slow.wav", true, "2"), 2) - original, 0, 1.5);
}

TEST(ResidualChain, ACleanToneGainsLittleNoise)
{
    Chain chain;
    chain.analyse(toneWithNoise(0, false));
    EXPECT_LE(floorDb(chain.play("noise.wav", true)) - floorDb(chain.play("sines.wav", false)), 3.0);
}

TEST(ResidualChain, TheSameRunGivesTheSameBytesWhateverTheThreads)
{
    Chain chain;
    const std::vector<float> recording = toneWithNoise(-15, true);
    chain.options.env = {{"VESKA_THREADS", "1"}};
    chain.analyse(recording);
    const Bytes oneThread = afterHeader(readBytes(chain.dir.file("in.rs")));
    ASSERT_GT(oneThread.size(), 0u);
    chain.play("a.wav", true);
    chain.options.env = {{"VESKA_THREADS", "5"}};
    std::remove(chain.dir.file("in.rs").c_str());
    std::remove(chain.dir.file("in.mq").c_str());
    chain.analyse(recording);
    EXPECT_EQ(afterHeader(readBytes(chain.dir.file("in.rs"))), oneThread);
    chain.play("b.wav", true);
    EXPECT_EQ(readBytes(chain.dir.file("a.wav")), readBytes(chain.dir.file("b.wav")));
    chain.options.env = {{"VESKA_SEED", "77"}};
    chain.play("c.wav", true);
    EXPECT_NE(readBytes(chain.dir.file("a.wav")), readBytes(chain.dir.file("c.wav")));
    chain.options.env = {{"VESKA_SEED", "1"}};
    chain.play("d.wav", true);
    EXPECT_EQ(readBytes(chain.dir.file("a.wav")), readBytes(chain.dir.file("d.wav")));
}

// Noise rising 24 dB over 8 s, more than the residual keeps of the recording at once: every frame's
// band energies must follow the level at the frame's time, the last seconds as the first, and the
// same at one thread as at several, which a residual read out of step with the frames, or taken
// from samples already written over, would not be.
TEST(ResidualChain, BandEnergiesFollowALongRecordingFrameByFrame)
{
    constexpr double kSeconds = 8, kRiseDb = 24;
    const size_t length = size_t(kSeconds * kRate);
    const auto rms = [&](double n) { return 200.0 * std::pow(10.0, kRiseDb / 20 * n / double(length)); };
    std::vector<float> recording(length);
    unsigned state = 7;
    for (size_t n = 0; n < length; ++n) {
        state = state * 1664525u + 1013904223u;
        const double uniform = double(state >> 8) / double(1u << 24) - 0.5;
        recording[n] = float(rms(double(n)) * std::sqrt(12.0) * uniform);
    }
    Chain chain;
    // No peak of the noise reaches the threshold: there are no tracks, and the residual is the
    // recording itself.
    chain.analyse(recording, "120");
    const Bytes frames = afterHeader(readBytes(chain.dir.file("in.rs")));
    ASSERT_EQ(frames.size() % veska::kResidualFrameBytes, 0u);

    size_t first[veska::kResidualBands], last[veska::kResidualBands];
    veska::bandBinRanges(veska::kResidualBandEdgesHz, veska::kResidualBands, kRate, veska::kResidualWindowSamples,
                         first, last);
    // Frame r's window is centred on sample 128 (r - 1) + N/4 - 1, N = 4096 at fmin 100.
    std::vector<std::vector<double>> errorsBySecond(static_cast<size_t>(kSeconds));
    for (size_t r = 0; r < frames.size() / veska::kResidualFrameBytes; ++r) {
        const double centre = 128.0 * double(r) + 895;
        if (centre < 0.5 * kRate || centre > (kSeconds - 0.5) * kRate) continue;
        float bands[veska::kResidualBands];
        veska::decodeResidualFrame(frames.data() + r * veska::kResidualFrameBytes, bands);
        double sum = 0;
        int count = 0;
        for (size_t b = 12; b <= 22; ++b, ++count) {
            // White noise puts its mean square in a band in proportion to the band's bins.
            const double expected = rms(centre) * rms(centre) * double(last[b] - first[b]) * 2.0 /
                                    double(veska::kResidualWindowSamples);
            sum += 10 * std::log10(double(bands[b]) / expected);
        }
        errorsBySecond[size_t(centre / kRate)].push_back(sum / count);
    }
    for (size_t second = 0; second < errorsBySecond.size(); ++second) {
        SCOPED_TRACE(second);
        std::vector<double> &errors = errorsBySecond[second];
        ASSERT_GT(errors.size(), 100u);
        std::nth_element(errors.begin(), errors.begin() + long(errors.size() / 2), errors.end());
        EXPECT_NEAR(errors[errors.size() / 2], 0, 1.0);
    }

    chain.options.env = {{"VESKA_THREADS", "1"}};
    std::remove(chain.dir.file("in.rs").c_str());
    chain.analyse(recording, "120");
    EXPECT_TRUE(afterHeader(readBytes(chain.dir.file("in.rs"))) == frames) << "another residual at one thread";
}

TEST(ResidualChain, RefusalsOfTheResidualAndTheSeed)
{
    Chain chain;
    chain.analyse(toneWithNoise(-15, true));
    HeaderFields other = trackHeaderFields(22050, 1024, 2);
    other.format() = "RESIDUAL";
    writeBytes(chain.dir.file("other.rs"), concat(headerBytes(other), Bytes(2 * 25 * 4, 0)));
    const std::string mq = chain.dir.file("in.mq"), out = chain.dir.file("out.wav");
    const struct { const char *what; std::vector<std::string> args; std::vector<std::pair<std::string, std::string>> env;
                   std::string message; } cases[] = {
        {"tracks as the residual", {"-r", mq, mq, out, "1", "1"}, {}, mq + " is a partial-track file, not a residual file\n"},
        {"another analysis's residual", {"-r", chain.dir.file("other.rs"), mq, out, "1", "1"}, {},
         chain.dir.file("other.rs") + " is the residual of another analysis than " + mq + "\n"},
        {"a residual cut short", {"-r", chain.dir.file("cut.rs"), mq, out, "1", "1"}, {},
         chain.dir.file("cut.rs") + ": residual file damaged (frames missing or cut short)\n"},
        {"a seed that is no number", {"-r", chain.dir.file("in.rs"), mq, out, "1", "1"}, {{"VESKA_SEED", "12x"}},
         "trackosc2: VESKA_SEED \"12x\" is not a whole number\n"},
        {"the residual as the output", {"-r", chain.dir.file("in.rs"), mq, chain.dir.file("in.rs"), "1", "1"}, {}, ""},
    };
    const Bytes residual = readBytes(chain.dir.file("in.rs"));
    writeBytes(chain.dir.file("cut.rs"), Bytes(residual.begin(), residual.end() - 3));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        options.env = c.env;
        const RunResult r = runProgram("trackosc2", c.args, options);
        EXPECT_EQ(r.status, 1);
        if (!c.message.empty()) {
            EXPECT_NE((r.stdoutText + r.stderrText).find(c.message), std::string::npos) << r.stdoutText;
        }
        EXPECT_FALSE(fileExists(out));
        EXPECT_EQ(readBytes(chain.dir.file("in.rs")), residual);
    }
}
