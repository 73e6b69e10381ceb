// SPDX-License-Identifier: GPL-3.0-or-later
// synthfloor: the floor of additive synthesis on this machine, for the synthesisers' bench rows
// (not installed). A bank of fixed sine oscillators, each a phasor turned by one complex product a
// sample, vector code across the oscillators, summed and written as a 16-bit WAVE file through the
// same output code as the programs. What no oscillator bank can go below: no table, no
// interpolation, no clock, nothing read.
//   synthfloor <oscillators> <seconds> <rate> <out.wav>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/errors.h"
#include "base/vector_clones.h"
#include "synth/synth_output.h"

using namespace veska;

namespace {

constexpr size_t kBlock = 1024;

// One block of samples from every oscillator: the phasors turn, the real parts add up.
VESKA_FMA_CLONES
void runBlock(size_t count, float *__restrict re, float *__restrict im, const float *__restrict c,
              const float *__restrict s, const float *__restrict amplitude, float *__restrict out)
{
    for (size_t n = 0; n < kBlock; ++n) {
        float sum = 0;
        for (size_t k = 0; k < count; ++k) {
            const float r = re[k] * c[k] - im[k] * s[k];
            im[k] = re[k] * s[k] + im[k] * c[k];
            re[k] = r;
            sum += amplitude[k] * r;
        }
        out[n] = sum;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 5) errorExitf("usage: synthfloor <oscillators> <seconds> <rate> <out.wav>");
    const size_t count = size_t(std::atoi(argv[1]));
    const double seconds = std::atof(argv[2]), rate = std::atof(argv[3]);
    if (count < 1 || !(seconds > 0) || !(rate > 0)) errorExitf("synthfloor: counts must be positive");
    // Padded to whole vectors; the padding stays silent.
    const size_t padded = (count + 7) / 8 * 8;
    std::vector<float> re(padded, 0.0f), im(padded, 0.0f), c(padded, 1.0f), s(padded, 0.0f), amplitude(padded, 0.0f);
    for (size_t k = 0; k < count; ++k) {
        const double w = 2 * M_PI * 440.0 * double(k + 1) / rate;
        re[k] = 1.0f;
        c[k] = float(std::cos(w));
        s[k] = float(std::sin(w));
        amplitude[k] = float(2000.0 / double(k + 1));
    }
    SoundOutput output;
    const OutputOpening opening = openSoundOutput(output, argv[4], float(rate), false, false, kAuIsSnd);
    if (opening == OutputOpening::HeaderRefused) soundFailureOrExit(output.sound);
    if (opening == OutputOpening::UnsupportedName) unsupportedOutputType();
    if (opening != OutputOpening::Opened) errorExitf("synthfloor: cannot create %s", argv[4]);
    std::vector<float> block(kBlock);
    const size_t total = size_t(seconds * rate);
    for (size_t done = 0; done < total; done += kBlock) {
        runBlock(padded, re.data(), im.data(), c.data(), s.data(), amplitude.data(), block.data());
        // Rounding would slowly change each phasor's length; one rescale a block keeps it at 1.
        for (size_t k = 0; k < count; ++k) {
            const float scale = 1.0f / std::sqrt(re[k] * re[k] + im[k] * im[k]);
            re[k] *= scale;
            im[k] *= scale;
        }
        if (!writeSamples(output, block.data(), std::min(kBlock, total - done))) failf("%s", kOutputWriteError);
    }
    if (!finishSoundOutput(output)) {
        soundFailureOrExit(output.sound);
        failf("%s", kOutputWriteError);
    }
    return 0;
}
