// makesignal: test signals for the demo and the benchmarks (not installed).
//   makesignal tone <f0 Hz> <harmonics> <seconds> <vibrato %> <out.wav>
//   makesignal noise <seconds> <out.wav>
//   makesignal notes <f0 Hz> <out.wav>     two short tones with silence between them
// Harmonic h has amplitude 1/h; the whole signal peaks near 20000.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "fileio/buffered_writer.h"
#include "base/byte_order.h"
#include "fileio/descriptor.h"
#include "base/errors.h"
#include "sound/sound_output.h"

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
    if (!createSoundFile(out, path, SoundFileKind::WAV, kRateHz, 1, 16)) sysErrorExit(path);
    return out;
}

void put(Output &out, double value)
{
    const double clipped = std::max(-32767.0, std::min(32767.0, std::round(value)));
    if (!writeInt16Sample(out.writer, int16_t(clipped), !hostIsLittleEndian)) sysErrorExit("makesignal: write");
}

void finish(Output &out)
{
    if (!finishSoundFile(out)) sysErrorExit("makesignal: write");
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
    } else {
        std::fprintf(stderr, "usage: makesignal tone f0 harmonics seconds vibrato%% out.wav\n"
                             "       makesignal noise seconds out.wav\n"
                             "       makesignal notes f0 out.wav\n");
        return 1;
    }
    return 0;
}
