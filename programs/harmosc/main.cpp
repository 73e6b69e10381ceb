// SPDX-License-Identifier: GPL-3.0-or-later
// harmosc: plays a harmonic analysis file back at its own rate, fundamental and duration.
#include <cstdio>

#include "synth/synth_command_line.h"
#include "synth/synthesize.h"

using namespace veska;

namespace {

// Resynthesizes an analysis file unchanged: the output's sample rate, fundamental and harmonic
// count all come from the loaded header and data. The shared driver does the work in two calls.
// startSynthRun must come first, because it fills run with the analysis, the flags and the output
// path; main copies these into a SynthRequest, which finishSynthRun takes together with the
// variant.
void printUsage(const char *program)
{
    std::printf("Usage: %s [-x][-f] anfile synfile.wav\n%s%s\n", program,
                "       where '-x' means exchange byte order for raw ", "'.fp' or '.sh' files,");
    std::printf("             '-f' means write 32bit floating-point samples (wav, snd formats)\n");
    std::printf("Possible outfile extensions are .sh, .fp, .au, .snd, .wav\n");
}

constexpr ProgramHelp kProgramHelp = {
    "harmosc",
    "Plain additive resynthesis of a harmonic analysis file, to a .wav, .snd, .au, .sh or .fp file.",
    "harmosc note.an plain.wav"};

constexpr SynthDriver kDriver = {
    kProgramHelp,
    "\nHARMOSC: plain additive resynthesis\n"
    "WIN32 port v1.0 ZEB January 2000\n\n",
    printUsage, printUsage, /* takes new parameters */ false};

}  // namespace

const SynthVariant kHarmoscVariant = {
    "harmosc", SynthReport::RateAndHarmonics, false, false, SynthTimeMapping::Stretch,
    "\nOriginal time in input file:  ", "", kAuWillBeSnd, "No memory!\n",
};

int main(int argc, char **argv)
{
    SynthRun run;
    startSynthRun(argc, argv, kDriver, run);
    const AnalysisHeader &h = run.data.header;
    // No timeFactor or segment field is set below, so those keep the defaults of SynthRequest;
    // there are no command-line values here that could change them.
    SynthRequest request;
    request.outputPath = run.outputPath;
    request.sampleRate = h.sample_rate;
    request.limitFundamental = h.fundamental;
    request.harmonicCount = run.data.harmonicCount;
    request.floatOutput = run.flags.floatOutput;
    request.swapBytes = run.flags.swapBytes;
    finishSynthRun(run, "Begin synthesis\n", kHarmoscVariant, request);
    return 0;
}
