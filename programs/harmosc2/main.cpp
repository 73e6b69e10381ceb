// SPDX-License-Identifier: GPL-3.0-or-later
// harmosc2: resynthesis with attack, sustain and decay each stretched by its own factor.
#include <algorithm>
#include <cstdio>

#include "base/errors.h"
#include "synth/synth_command_line.h"
#include "synth/synthesize.h"

using namespace veska;

namespace {

// Resynthesizes an analysis file with three consecutive stretches of time, each lengthened or
// shortened by its own factor. readParameters sorts the nine values into a Parameters once
// startSynthRun has loaded the file. main prints the resulting segments, then adds their
// boundaries and factors to the request that repitchRequest has prepared for rate, pitch,
// harmonics and amplitude. The final boundary is not typed by the user but taken from the loaded
// header.
struct Parameters {
    float sampleRate, fundamental, ampfac;
    int harmonics;
    float stretch[3];  // tfac1, tfac2, tfac3
    float t1, t2;
};

// The redirect line differs by one blank between the two places the usage is printed.
void printUsage(const char *program, const char *redirectLine)
{
    std::printf("Usage:\n%s [-f][-i][-x] anfile synfile [sr f1 nhar ampfac tfac1 t1 tfac2 t2 tfac3]\n\n", program);
    std::printf("     where '-f' means write 32bit floating-point samples (wav, snd formats)\n");
    std::printf("           '-x' means exchange byte order for '.fp' or '.sh' files.\n");
    std::printf("           '-i' means enter other parameters interactively.\n");
    std::printf("OR:  %s [-x] -i anfile synfile < datfile.txt\n", program);
    std::printf("%s", redirectLine);
    std::printf("sr     :  output sample rate\nf1     :  fundamental frequency\nnhar   :  number of harmonics\n"
                "ampfac :  amplitude scale factor\ntfac1  :  stretch factor for first segment (0 to t1)\n"
                "t1     :\t time of end of first segment (attack)\n"
                "tfac2  :  stretch factor for second segment (t1 to t2)\n"
                "t2     :\t time of end of second segment (sustain)\n"
                "tfac3  :\t stretch factor for  final (decay) segment (t2 to end)\n");
}

constexpr const char *kParameterNames[] = {
    "sample rate (sr)", "fundamental frequency (f1)", "harmonic count (nhar)", "amplitude scale factor(ampfac)",
    "segment 1 stretch factor (tfac1)", "segment 1 end-time (t1)", "segment 2 stretch factor (tfac2)",
    "segment 2 end-time (t2)", "segment 3 stretch factor (tfac3)"};

// Nine letters for nine values, in the order of the prompt and of kParameterNames; the single d is
// nhar. Adding a value means changing all of these and the size of v in readParameters.
constexpr SynthParameters kParameters = {
    "\nGive SR, f1, nhar, ampfac, tfac1, t1, tfac2, t2, tfac3\n", "ffdffffff", "Error: all vaues are required\n",
    [](const char *program) {
        std::printf("\nInsufficient arguments.\n"
                    "Usage: %s [-f][-i][-x] anfile synfile [sr f1 nhar ampfac tfac1 t1 tfac2 t2 tfac3]\n\n",
                    program);
    },
    kParameterNames};

Parameters readParameters(const SynthRun &run, int argc, char **argv)
{
    // Factors and end times alternate on the command line but are stored apart. For "44100 440 20
    // 1 1 0.2 3 1.6 1", v[4], v[6] and v[8] give stretch = {1, 3, 1}, while v[5] and v[7] give t1
    // = 0.2 and t2 = 1.6.
    double v[9];
    readSynthParameters(run, argc, argv, kParameters, v);
    return {float(v[0]), float(v[1]), float(v[3]), int(v[2]), {float(v[4]), float(v[6]), float(v[8])},
            float(v[5]), float(v[7])};
}

constexpr ProgramHelp kProgramHelp = {
    "harmosc2",
    "Additive resynthesis of a harmonic analysis file with attack, sustain and decay stretched\n"
    "separately (segment 1 ends at t1, segment 2 at t2).",
    "harmosc2 note.an long.wav 44100 440 20 1 1 0.2 3 1.6 1"};

// The driver calls its usage printers with the program name alone, so each lambda supplies the
// second argument of printUsage.
constexpr SynthDriver kDriver = {
    kProgramHelp,
    "HARMOSC2: Three-segment time-varying additive synthesis of VESKA analysis files\n"
    "WIN32 port v1.0 ZEB January 2000\n\n",
    [](const char *program) { printUsage(program, "                (to redirect parameter list from text file)\n"); },
    [](const char *program) { printUsage(program, "               (to redirect parameter list from text file)\n"); },
    /* takes new parameters */ true};

}  // namespace

// The Segments mapping goes with the segmentStarts and segmentFactors that main fills in; this
// program sets no timeFactor.
const SynthVariant kHarmosc2Variant = {
    "harmosc2", SynthReport::RateAndFundamental, true, false, SynthTimeMapping::Segments,
    "\nTime in input file:\n", "", kAuIsSnd, "No memory!\n",
};

int main(int argc, char **argv)
{
    SynthRun run;
    startSynthRun(argc, argv, kDriver, run);
    const Parameters p = readParameters(run, argc, argv);
    std::printf("\nSR=%5.0f, f1=%6.1f, nhar=%2d, ampfac=%.3f\n", p.sampleRate, p.fundamental, p.harmonics, p.ampfac);
    std::printf("\n");
    const float starts[3] = {0.0f, p.t1, p.t2};
    for (int i = 0; i < 3; ++i)
        std::printf("         for segment %d: start time = %.3f, time scale = %f\n", i + 1, starts[i], p.stretch[i]);

    SynthRequest request = repitchRequest(run, p.sampleRate, p.fundamental, p.harmonics, p.ampfac);
    // Three factors need four boundaries, all in the time of the input file. With t1 = 0.2, t2 =
    // 1.6, factors 1, 3, 1 and a 2 s analysis, the segments last 0.2, 1.4 and 0.4 s and come out
    // as 0.2 + 4.2 + 0.4 = 4.8 s.
    request.segmentStarts = {0.0f, p.t1, p.t2, run.data.header.duration};
    request.segmentFactors = {p.stretch[0], p.stretch[1], p.stretch[2]};
    finishSynthRun(run, "\nBegin synthesis:\n", kHarmosc2Variant, request);
    return 0;
}
