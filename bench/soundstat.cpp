// SPDX-License-Identifier: GPL-3.0-or-later
// soundstat: figures about sound files for the demo's closing table (not installed).
//   soundstat seconds <file.wav>                 duration in seconds
//   soundstat snr <reference.wav> <test.wav> <t0> <t1>
//       waveform signal-to-noise ratio in dB of test against reference over t0..t1 seconds of the
//       reference, at the lag (within 20 ms) and gain that fit best
//   soundstat onset <file.wav>
//       the onset in ms: the first sample whose magnitude reaches a tenth (-20 dB) of the largest
//   soundstat floor <reference.wav> <test.wav> <f0> <t0> <t1>
//       the level between the harmonics: the median over 1.5-9.5 kHz, of the bins farther than f0/4
//       from every harmonic of f0, of the power averaged over t0..t1; printed as the reference's
//       level, the test's, and the test's less the reference's, in dB
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "dsp/harmonic_floor.h"
#include "fileio/descriptor.h"
#include "base/errors.h"
#include "sound/sound_input.h"

using namespace veska;

namespace {
struct Sound {
    double rateHz = 0;
    std::vector<double> samples;
};

Sound loadWave(const char *path)
{
    const int fd = openInputFile(path);
    if (fd < 0) sysErrorExit(path);
    SoundInput input;
    const SoundOpenResult opened = openSoundInput(fd, SoundFileKind::WAV, SoundInputRules{}, input);
    if (opened.failure == SoundOpenFailure::Header) headerFailureExit(opened.header);
    if (opened.failure != SoundOpenFailure::None)
        errorExitf("soundstat: %s is not a mono 16-bit or float WAVE file", path);
    Sound sound;
    sound.rateHz = input.sampleRate;
    float value;  // float WAVE samples come scaled to the 16-bit range
    while (readConvertedSample(input, &value) == SampleRead::Whole)
        sound.samples.push_back(value);
    ::close(fd);
    return sound;
}

double numberOrExit(const char *text)
{
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0') errorExitf("soundstat: not a number: %s", text);
    return value;
}

double snrDb(const Sound &ref, const Sound &test, double t0, double t1)
{
    const long first = long(t0 * ref.rateHz), last = long(t1 * ref.rateHz);
    const long maxLag = long(0.02 * ref.rateHz);
    double best = -1e9;
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        double rr = 0, tt = 0, rt = 0;
        for (long n = first; n < last; ++n) {
            const long m = n + lag;
            if (n < 0 || size_t(n) >= ref.samples.size() || m < 0 || size_t(m) >= test.samples.size()) continue;
            rr += ref.samples[size_t(n)] * ref.samples[size_t(n)];
            tt += test.samples[size_t(m)] * test.samples[size_t(m)];
            rt += ref.samples[size_t(n)] * test.samples[size_t(m)];
        }
        if (rr <= 0 || tt <= 0) continue;
        // With the best gain g = rt/tt, the error energy is rr - rt^2/tt.
        const double error = std::max(rr - rt * rt / tt, 1e-12 * rr);
        best = std::max(best, 10.0 * std::log10(rr / error));
    }
    return best;
}
double floorLevelDb(const Sound &sound, double f0, double t0, double t1)
{
    const double level = harmonicFloorDb(sound.samples, sound.rateHz, f0, size_t(t0 * sound.rateHz),
                                         size_t(t1 * sound.rateHz));
    if (std::isnan(level)) errorExit("soundstat: no level between the harmonics over that stretch");
    return level;
}
}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "seconds") == 0) {
        const Sound s = loadWave(argv[2]);
        std::printf("%.3f\n", double(s.samples.size()) / s.rateHz);
    } else if (argc == 6 && std::strcmp(argv[1], "snr") == 0) {
        const Sound ref = loadWave(argv[2]), test = loadWave(argv[3]);
        std::printf("%.1f\n", snrDb(ref, test, numberOrExit(argv[4]), numberOrExit(argv[5])));
    } else if (argc == 3 && std::strcmp(argv[1], "onset") == 0) {
        const Sound s = loadWave(argv[2]);
        double peak = 0;
        for (const double v : s.samples) peak = std::max(peak, std::fabs(v));
        size_t n = 0;
        while (n < s.samples.size() && !(10 * std::fabs(s.samples[n]) >= peak && peak > 0)) ++n;
        std::printf("%.2f\n", 1000.0 * double(n) / s.rateHz);
    } else if (argc == 7 && std::strcmp(argv[1], "floor") == 0) {
        const Sound ref = loadWave(argv[2]), test = loadWave(argv[3]);
        const double f0 = numberOrExit(argv[4]), t0 = numberOrExit(argv[5]), t1 = numberOrExit(argv[6]);
        const double a = floorLevelDb(ref, f0, t0, t1), b = floorLevelDb(test, f0, t0, t1);
        std::printf("%.1f %.1f %.1f\n", a, b, b - a);
    } else {
        std::fprintf(stderr, "usage: soundstat seconds file.wav\n       soundstat snr ref.wav test.wav t0 t1\n"
                             "       soundstat onset file.wav\n"
                             "       soundstat floor ref.wav test.wav f0 t0 t1\n");
        return 1;
    }
    return 0;
}
