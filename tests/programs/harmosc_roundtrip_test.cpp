// SPDX-License-Identifier: GPL-3.0-or-later
// A tone analysed by harmex and played back by harmosc comes out as it went in.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/bytes.h"
#include "tests/support/header_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(HarmoscRoundTrip, ResynthesisMatchesTheAnalysedTone)
{
    // One second of 440 Hz with four harmonics at 22050 Hz.
    const size_t frames = 22050;
    const std::vector<float> tone = harmonicTone(440.0, 22050.0, frames, {8000, 4000, 2000, 1000});
    TempDir dir;
    WaveFields wave;
    wave.rateHz = 22050;
    writeBytes(dir.file("tone.wav"), waveBytes(wave, toShorts(tone)));
    HeaderFields head;
    head.texts = {"test", "synth", "", "A4", "mf", "none", "all", "simple", "round trip", ""};
    writeBytes(dir.file("head.an"), headerBytes(head));

    const RunResult analysed =
        runProgram("harmex", {"440", dir.file("head.an"), dir.file("tone.wav"), dir.file("tone.an")});
    ASSERT_EQ(analysed.status, 0) << analysed.stdoutText << analysed.stderrText;
    const RunResult played = runProgram("harmosc", {dir.file("tone.an"), dir.file("out.wav")});
    ASSERT_EQ(played.status, 0) << played.stdoutText << played.stderrText;

    const std::vector<int16_t> original = toShorts(tone);
    const std::vector<int16_t> resynthesised = waveSamples16(readBytes(dir.file("out.wav")));
    ASSERT_GT(resynthesised.size(), frames * 9 / 10);
    // The steady part: away from the analysis' first and last frames.
    double signal = 0, noise = 0;
    for (size_t n = 4000; n + 4000 < resynthesised.size(); ++n) {
        const double d = double(original[n]) - double(resynthesised[n]);
        signal += double(original[n]) * original[n];
        noise += d * d;
    }
    ASSERT_GT(noise, 0.0);
    EXPECT_GE(10.0 * std::log10(signal / noise), 30.0) << "signal-to-noise ratio in dB";
}

}  // namespace
