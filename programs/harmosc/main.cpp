// SPDX-License-Identifier: GPL-3.0-or-later
// harmosc: plays a harmonic analysis file back at its own rate, fundamental and duration.
#include <cstdio>

#include "base/program.h"
#include "fileio/output_file.h"
#include "synth/synth_command_line.h"
#include "synth/synthesize.h"

using namespace veska;

namespace {

void printUsage(const char *program)
{
    std::printf("Usage: %s [-x][-f] anfile synfile.wav\n%s%s\n", program,
                "       where '-x' means exchange byte order for raw ", "'.fp' or '.sh' files,");
    std::printf("             '-f' means write 32bit floating-point samples (wav, snd formats)\n");
    std::printf("Possible outfile extensions are .sh, .fp, .au, .snd, .wav\n");
}

}  // namespace

int main(int argc, char **argv)
{
    startProgram(argc, argv, "harmosc", printUsage);
    std::printf("\nHARMOSC: plain additive resynthesis\n");
    std::printf("WIN32 port v1.0 ZEB January 2000\n\n");
    if (argc < 3) {
        printUsage(argv[0]);
        return 0;
    }
    const SynthFlags flags = parseSynthFlags(argc, argv, false);
    // Options may leave too few names: treated like too few arguments.
    if (argc - flags.firstFile < 2) {
        printUsage(argv[0]);
        return 0;
    }
    const char *analysisPath = argv[flags.firstFile];
    const char *outputPath = argv[flags.firstFile + 1];
    refuseOutputNamingInput(outputPath, {analysisPath});

    HarmonicData data;
    loadAnalysisOrExit(analysisPath, data);
    std::printf("Begin synthesis\n");

    SynthRequest request;
    request.outputPath = outputPath;
    request.sampleRate = data.header.sample_rate;
    request.limitFundamental = data.header.fundamental;
    request.harmonicCount = data.harmonicCount;
    request.floatOutput = flags.floatOutput;
    request.swapBytes = flags.swapBytes;
    synthesize(data, kHarmoscVariant, request);

    std::printf("\nSynthesis of file %s completed.\n", outputPath);
    return 0;
}
