// SPDX-License-Identifier: GPL-3.0-or-later
// fftfloor: the floor of an analyser's work, for the benchmarks (not installed): reads a sound once
// and runs FFTW's real transform of N points on every hop of it, nothing else.
//   fftfloor <N> <hop> <sound file>
// Prints the number of transforms and a sum of their values, so that none can be left out.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "dsp/real_fft.h"
#include "fileio/descriptor.h"
#include "sound/sound_input.h"

using namespace veska;

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: fftfloor N hop soundfile\n");
        return 1;
    }
    const int n = std::atoi(argv[1]);
    const int hop = std::atoi(argv[2]);
    RealFft transform;
    if (hop < 1 || !makeRealFft(n, &transform)) errorExitf("fftfloor: no transform of %s points", argv[1]);
    const int fd = openInputFile(argv[3]);
    if (fd < 0) sysErrorExit(argv[3]);
    SoundInput input;
    if (openSoundInput(fd, inputKindOfName(argv[3]), SoundInputRules{}, input).failure != SoundOpenFailure::None)
        errorExitf("fftfloor: %s is not a sound file it can read", argv[3]);
    std::vector<float> samples(size_t(input.count) + size_t(n), 0.0f);
    readSamples(input, samples.data(), size_t(input.count));
    FftwFloats frame = makeFftwFloats(size_t(n)), spectrum = makeFftwFloats(size_t(n) + 2);
    FftwFloats re = makeFftwFloats(size_t(n) / 2 + 1), im = makeFftwFloats(size_t(n) / 2 + 1);
    double sum = 0.0;
    long transforms = 0;
    for (size_t start = 0; start + size_t(hop) <= size_t(input.count); start += size_t(hop), ++transforms) {
        std::memcpy(frame.get(), samples.data() + start, size_t(n) * sizeof(float));
        realFft(transform, frame.get(), spectrum.get(), re.get(), im.get());
        sum += double(re[1]);
    }
    std::printf("%ld transforms of %d points, sum %g\n", transforms, n, sum);
    return 0;
}
