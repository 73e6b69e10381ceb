// SPDX-License-Identifier: GPL-3.0-or-later
// makesignal: test signals for the demo and the benchmarks (not installed).
//   makesignal tone <f0 Hz> <harmonics> <seconds> <vibrato %> <out.wav>
//   makesignal noise <seconds> <out.wav>
//   makesignal notes <f0 Hz> <out.wav>     two short tones with silence between them
//   makesignal melody <seconds> <out.wav>  a violin-like melody: bowed notes with vibrato, legato
//   makesignal breathy <f0 Hz> <harmonics> <seconds> <vibrato %> <noise dB> <low Hz> <high Hz> <out.wav>
//                                          the tone plus steady noise between low and high, its
//                                          level in dB against the tone's
// Harmonic h has amplitude 1/h (the melody's are shaped by a body's resonances); the whole signal
// peaks near 20000.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <unistd.h>
#include <vector>

#include "fileio/buffered_writer.h"
#include "base/byte_order.h"
#include "fileio/descriptor.h"
#include "base/errors.h"
#include "sound/sound_output.h"

using namespace veska;

namespace {
constexpr int kRateHz = 44100;

double numberOrExit(const char *text, const char *what)
{
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0') errorExitf("makesignal: %s must be a number: %s", what, text);
    return value;
}

struct Tone {
    double f0Hz;
    int harmonics;
    double vibratoFraction;  // peak frequency deviation over f0
    double phase = 0.0;
    size_t n = 0;
};

// One sample of a tone with 5.5 Hz vibrato, scaled so the sum of 1/h never exceeds 20000.
double nextToneSample(Tone &tone)
{
    double norm = 0.0;
    for (int h = 1; h <= tone.harmonics; ++h) norm += 1.0 / h;
    double v = 0.0;
    for (int h = 1; h <= tone.harmonics && h * tone.f0Hz < kRateHz / 2; ++h) v += std::cos(h * tone.phase) / h;
    const double f =
        tone.f0Hz * (1.0 + tone.vibratoFraction * std::sin(2.0 * M_PI * 5.5 * double(tone.n) / kRateHz));
    tone.phase = std::fmod(tone.phase + 2.0 * M_PI * f / kRateHz, 2.0 * M_PI);
    ++tone.n;
    return 20000.0 * v / norm;
}

// A soft 20 ms rise and fall, so tones do not click.
double envelope(size_t n, size_t count)
{
    const double ramp = 0.02 * kRateHz;
    const double rise = std::min(1.0, double(n) / ramp);
    const double fall = std::min(1.0, double(count - n) / ramp);
    return std::min(rise, fall);
}

using Output = SoundFile;

Output openWave(const char *path)
{
    Output out;
    if (!createSoundFile(out, path, SoundFileKind::WAV, kRateHz, 1, 16)) {
        soundFailureOrExit(out);
        sysErrorExit(path);
    }
    return out;
}

void put(Output &out, double value)
{
    const double clipped = std::max(-32767.0, std::min(32767.0, std::round(value)));
    if (!writeInt16Sample(out.writer, int16_t(clipped), !hostIsLittleEndian)) sysErrorExit("makesignal: write");
}

void finish(Output &out)
{
    if (!finishSoundFile(out)) {
        soundFailureOrExit(out);
        sysErrorExit("makesignal: write");
    }
}

void writeTone(Output &out, Tone tone, double seconds)
{
    const size_t count = size_t(seconds * kRateHz);
    for (size_t n = 0; n < count; ++n) put(out, envelope(n, count) * nextToneSample(tone));
}

void writeSilence(Output &out, double seconds)
{
    for (size_t n = 0, count = size_t(seconds * kRateHz); n < count; ++n) put(out, 0.0);
}

// The melody: notes of a bowed string, each either bowed afresh (a dip in the bow pressure and a
// scrape of noise at the onset) or slurred from the one before (a 40 ms glide, no dip). Vibrato
// comes in 150 ms after an onset, as a player's does. The melody repeats until the length is made.
struct MelodyNote {
    double f0Hz;
    double seconds;
    bool slurred;
};

constexpr MelodyNote kMelody[] = {
    {392.00, 0.50, false}, {440.00, 0.25, true},  {493.88, 0.25, true},  {523.25, 0.75, false},
    {587.33, 0.25, false}, {659.26, 0.50, true},  {587.33, 0.50, false}, {523.25, 0.25, true},
    {493.88, 0.25, true},  {440.00, 1.00, false}, {293.66, 0.50, false}, {329.63, 0.50, true},
    {369.99, 0.50, false}, {392.00, 1.20, true},  {783.99, 0.40, false}, {739.99, 0.20, true},
    {659.26, 0.20, true},  {587.33, 0.80, false}, {196.00, 0.60, false}, {246.94, 0.60, false},
    {293.66, 0.60, true},  {392.00, 1.50, false},
};

constexpr int kStringHarmonics = 40;

// A violin body's response at f: broad resonances near 280 Hz, 500 Hz and 3 kHz over a gentle
// fall, so that the harmonics' levels move as the vibrato sweeps them.
double bodyResponse(double f)
{
    const auto bump = [f](double centre, double width, double gain) {
        const double x = (f - centre) / width;
        return gain / (1.0 + x * x);
    };
    return (0.3 + bump(280.0, 60.0, 0.8) + bump(500.0, 120.0, 1.0) + bump(3000.0, 900.0, 0.9)) /
           (1.0 + f / 6000.0);
}

void writeMelody(Output &out, double seconds)
{
    const size_t count = size_t(seconds * kRateHz);
    double phase = 0.0;  // of the fundamental, in turns
    double weights[kStringHarmonics] = {};
    unsigned noise = 98765;
    size_t n = 0;
    double previousF0 = kMelody[0].f0Hz;
    for (size_t note = 0; n < count; note = (note + 1) % std::size(kMelody)) {
        const MelodyNote &m = kMelody[note];
        const size_t length = size_t(m.seconds * kRateHz);
        const double glide = 0.04 * kRateHz;
        for (size_t k = 0; k < length && n < count; ++k, ++n) {
            const double t = double(k) / kRateHz;
            double f = m.f0Hz;
            if (m.slurred && double(k) < glide) f = previousF0 + (m.f0Hz - previousF0) * double(k) / glide;
            const double vibratoDepth = 0.006 * std::min(1.0, std::max(0.0, (t - 0.15) / 0.2));
            f *= 1.0 + vibratoDepth * std::sin(2.0 * M_PI * 5.8 * t);
            if (k % 32 == 0) {
                double norm = 0.0;
                for (int h = 1; h <= kStringHarmonics; ++h) {
                    weights[h - 1] = h * f < 0.45 * kRateHz ? bodyResponse(h * f) / h : 0.0;
                    norm += weights[h - 1];
                }
                for (double &w : weights) w /= norm;
            }
            // Bowed afresh: the level rises over 60 ms from a quarter, with a scrape of noise.
            double level = 1.0;
            double scrape = 0.0;
            if (!m.slurred) {
                level = 0.25 + 0.75 * std::min(1.0, t / 0.06);
                noise = noise * 1664525u + 1013904223u;
                scrape = 0.15 * std::max(0.0, 1.0 - t / 0.05) * (double(noise >> 8) / double(1u << 24) - 0.5);
            }
            // The end of the melody fades as a single note does.
            level *= envelope(n, count);
            double v = 0.0;
            for (int h = 1; h <= kStringHarmonics; ++h) v += weights[h - 1] * std::sin(2.0 * M_PI * h * phase);
            put(out, 30000.0 * level * (v + scrape));
            phase += f / kRateHz;
            phase -= std::floor(phase);
        }
        previousF0 = m.f0Hz;
    }
}
// White noise through a windowed-sinc band-pass, scaled to the RMS asked for.
std::vector<double> bandNoise(size_t count, double lowHz, double highHz, double rms)
{
    constexpr int kHalfTaps = 400;
    std::vector<double> taps(2 * kHalfTaps + 1);
    for (int k = -kHalfTaps; k <= kHalfTaps; ++k) {
        const auto lowPass = [k](double hz) {
            const double w = 2.0 * M_PI * hz / kRateHz;
            return k == 0 ? w / M_PI : std::sin(w * k) / (M_PI * k);
        };
        const double blackman = 0.42 + 0.5 * std::cos(M_PI * k / kHalfTaps) + 0.08 * std::cos(2 * M_PI * k / kHalfTaps);
        taps[size_t(k + kHalfTaps)] = (lowPass(highHz) - lowPass(lowHz)) * blackman;
    }
    unsigned state = 424242;
    std::vector<double> white(count + taps.size());
    for (double &w : white) {
        state = state * 1664525u + 1013904223u;
        w = double(state >> 8) / double(1u << 24) - 0.5;
    }
    std::vector<double> out(count);
    double sum = 0;
    for (size_t n = 0; n < count; ++n) {
        double v = 0;
        for (size_t k = 0; k < taps.size(); ++k) v += taps[k] * white[n + k];
        out[n] = v;
        sum += v * v;
    }
    const double scale = count == 0 || sum == 0 ? 0 : rms / std::sqrt(sum / double(count));
    for (double &v : out) v *= scale;
    return out;
}

void writeBreathy(Output &out, Tone tone, double seconds, double noiseDb, double lowHz, double highHz)
{
    // The tone at 0.7 of its usual level leaves room for the noise's peaks.
    constexpr double kToneScale = 0.7;
    double norm = 0.0, power = 0.0;
    for (int h = 1; h <= tone.harmonics; ++h) norm += 1.0 / h;
    for (int h = 1; h <= tone.harmonics && h * tone.f0Hz < kRateHz / 2; ++h) {
        const double a = kToneScale * 20000.0 / (h * norm);
        power += a * a / 2;
    }
    const size_t count = size_t(seconds * kRateHz);
    const std::vector<double> noise = bandNoise(count, lowHz, highHz, std::sqrt(power) * std::pow(10.0, noiseDb / 20));
    for (size_t n = 0; n < count; ++n) put(out, envelope(n, count) * (kToneScale * nextToneSample(tone) + noise[n]));
}
}  // namespace

int main(int argc, char **argv)
{
    if (argc == 7 && std::strcmp(argv[1], "tone") == 0) {
        Tone tone{numberOrExit(argv[2], "f0"), int(numberOrExit(argv[3], "harmonics")),
                  numberOrExit(argv[5], "vibrato") / 100.0};
        Output out = openWave(argv[6]);
        writeTone(out, tone, numberOrExit(argv[4], "seconds"));
        finish(out);
    } else if (argc == 4 && std::strcmp(argv[1], "noise") == 0) {
        Output out = openWave(argv[3]);
        unsigned state = 12345;
        for (size_t n = 0, count = size_t(numberOrExit(argv[2], "seconds") * kRateHz); n < count; ++n) {
            state = state * 1664525u + 1013904223u;
            put(out, (double(state >> 8) / double(1u << 24) - 0.5) * 20000.0);
        }
        finish(out);
    } else if (argc == 4 && std::strcmp(argv[1], "notes") == 0) {
        const double f0 = numberOrExit(argv[2], "f0");
        Output out = openWave(argv[3]);
        writeSilence(out, 0.3);
        writeTone(out, Tone{f0, 6, 0.0}, 0.8);
        writeSilence(out, 0.6);
        writeTone(out, Tone{f0 * 1.5, 6, 0.0}, 0.8);
        writeSilence(out, 0.3);
        finish(out);
    } else if (argc == 10 && std::strcmp(argv[1], "breathy") == 0) {
        Tone tone{numberOrExit(argv[2], "f0"), int(numberOrExit(argv[3], "harmonics")),
                  numberOrExit(argv[5], "vibrato") / 100.0};
        Output out = openWave(argv[9]);
        writeBreathy(out, tone, numberOrExit(argv[4], "seconds"), numberOrExit(argv[6], "noise dB"),
                     numberOrExit(argv[7], "low Hz"), numberOrExit(argv[8], "high Hz"));
        finish(out);
    } else if (argc == 4 && std::strcmp(argv[1], "melody") == 0) {
        Output out = openWave(argv[3]);
        writeMelody(out, numberOrExit(argv[2], "seconds"));
        finish(out);
    } else {
        std::fprintf(stderr, "usage: makesignal tone f0 harmonics seconds vibrato%% out.wav\n"
                             "       makesignal noise seconds out.wav\n"
                             "       makesignal notes f0 out.wav\n"
                             "       makesignal melody seconds out.wav\n"
                             "       makesignal breathy f0 harmonics seconds vibrato%% noise_dB low_Hz high_Hz out.wav\n");
        return 1;
    }
    return 0;
}
