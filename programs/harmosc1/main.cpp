// SPDX-License-Identifier: GPL-3.0-or-later
// harmosc1: resynthesis with a new rate, fundamental, harmonic count, amplitude and duration.
#include <algorithm>
#include <cstdio>

#include "base/errors.h"
#include "synth/synth_command_line.h"
#include "synth/synthesize.h"

using namespace veska;

namespace {

// Resynthesizes an analysis file at a sample rate, pitch, harmonic count, loudness and length
// given by the user. startSynthRun loads the file, readParameters turns the five values into a
// Parameters, and main builds the request from them before finishSynthRun consumes it. The load
// has to precede the rest, since the time factor is computed from the duration in the loaded
// header.
struct Parameters {
    float sampleRate, fundamental, ampfac, duration;
    int harmonics;
};

void printUsage(const char *program)
{
    std::printf("Usage: %s [-f][-i][-x] anfile synfile [sr f1 nhar ampfac dur] \n\n", program);
    std::printf("       where '-f' means write 32bit floating-point samples (wav, snd formats)\n");
    std::printf("             '-x' means exchange byte order for '.fp' or '.sh' files.");
    std::printf("             '-i' means read other parameters interactively.\n");
    std::printf("OR:    %s [-x] -i anfile synfile < datfile.txt\n", program);
    std::printf("               (to redirect parameter list from text file)\n");
    std::printf("sr     :  output sample rate\nf1     :  fundamental frequency\nnhar   :  number of harmonics\n"
                "ampfac :  amplitude scale factor\ndur    :  output (longer) duration\n");
}

constexpr const char *kParameterNames[] = {"sample rate (sr)", "fundamental frequency (f1)", "harmonic count (nhar)",
                                           "amplitude scale factor(ampfac)", "duration (dur)"};

// The type string has one letter per value in typing order, with d for the integer nhar in third
// place. It must stay in step with kParameterNames and with the array size in readParameters.
constexpr SynthParameters kParameters = {
    "\nGive SR, f1, nhar, ampfac, and dur for synthesis: ", "ffdff", "Error: all vaues are required\n",
    [](const char *program) {
        std::printf("\nInsufficient arguments.\nUsage: %s [-f][-i] [-x] anfile synfile [sr f1 nhar ampfac dur]\n",
                    program);
    },
    kParameterNames};

Parameters readParameters(const SynthRun &run, int argc, char **argv)
{
    double v[5];
    readSynthParameters(run, argc, argv, kParameters, v);
    // The values arrive in typing order, but the struct keeps its integer last, so v[2] moves to
    // the end. For "22050 220 20 1 4", v[2] = 20 becomes harmonics, v[3] = 1 ampfac and v[4] = 4
    // duration.
    return {float(v[0]), float(v[1]), float(v[3]), float(v[4]), int(v[2])};
}

void printShortUsage(const char *program)
{
    std::printf("Insufficient arguments.\n");
    printUsage(program);
}

constexpr ProgramHelp kProgramHelp = {
    "harmosc1",
    "Additive resynthesis of a harmonic analysis file with a new sample rate, fundamental, number of\n"
    "harmonics, amplitude factor and duration (a uniform stretch).",
    "harmosc1 note.an slow.wav 22050 220 20 1 4"};

constexpr SynthDriver kDriver = {
    kProgramHelp,
    "HARMOSC1: Time-varying additive synthesis of VESKA analysis files\n"
    "WIN32 port v1.0 ZEB January 2000\n\n",
    printUsage, printShortUsage, /* takes new parameters */ true};

}  // namespace

const SynthVariant kHarmosc1Variant = {
    "harmosc1", SynthReport::WithDuration, true, false, SynthTimeMapping::Stretch,
    "Time in output file:  ", "", kAuWillBeSnd, "Error: out of memory!\n\n",
};

int main(int argc, char **argv)
{
    SynthRun run;
    startSynthRun(argc, argv, kDriver, run);
    const Parameters p = readParameters(run, argc, argv);
    std::printf("\nSR=%5.0f, f1=%6.1f, nhar=%2d, ampfac=%5.2f, dur=%f\n", p.sampleRate, p.fundamental, p.harmonics,
                p.ampfac, p.duration);

    SynthRequest request = repitchRequest(run, p.sampleRate, p.fundamental, p.harmonics, p.ampfac);
    // The user gives a length in seconds, while the request wants a ratio to the original. A 2 s
    // analysis with dur = 4 gives 4 / 2 = 2, one uniform stretch for the whole tone.
    request.timeFactor = p.duration / run.data.header.duration;
    finishSynthRun(run, "Begin synthesis\n", kHarmosc1Variant, request);
    return 0;
}
