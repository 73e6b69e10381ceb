// SPDX-License-Identifier: GPL-3.0-or-later
// Flags, loading and parameters of the synthesis drivers.
#include "synth/synth_command_line.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "console/console.h"
#include "fileio/output_file.h"

namespace veska {

// Carries a synthesis program from its command line to the finished sound file. startSynthRun
// fills a SynthRun with flags, paths and the loaded analysis; readSynthParameters then takes the
// numbers from the arguments or from one line of standard input, and repitchRequest turns them
// into a SynthRequest for finishSynthRun. That order matters, since the later steps read the
// flags, paths and data the first one stores. Bad input ends the process here instead of being
// returned to the driver.
SynthFlags parseSynthFlags(int argc, char **argv, bool allowsInteractive)
{
    SynthFlags flags;
    int i = 1;
    // Stops at the first argument without a leading '-', so flags after a file name are not seen.
    // A lone "-" has '\0' as its second character and is refused as unknown.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        switch (argv[i][1]) {
        case 'x': flags.swapBytes = true; break;
        case 'f': flags.floatOutput = true; break;
        case 'i':
            if (allowsInteractive) {
                flags.interactive = true;
                break;
            }
            [[fallthrough]];
        default:
            errorExitAsIsf("%s: unknown option flag", argv[0]);
        }
    }
    flags.firstFile = i;
    return flags;
}

void startSynthRun(int argc, char **argv, const SynthDriver &driver, SynthRun &run)
{
    startProgram(argc, argv, driver.help, driver.printUsage);
    std::fputs(driver.banner, stdout);
    // A usage text ends with 1: a script that forgot an argument must not take the run for done.
    if (argc < 3) usageExit(driver.printUsage, argv[0]);
    // Only drivers that take parameters accept "-i"; for the others it falls through to the
    // unknown-flag error.
    run.flags = parseSynthFlags(argc, argv, driver.takesParameters);
    // Options may leave too few names: treated like too few arguments.
    if (argc - run.flags.firstFile < 2) usageExit(driver.printShortUsage, argv[0]);
    run.analysisPath = argv[run.flags.firstFile];
    run.outputPath = argv[run.flags.firstFile + 1];
    refuseOutputNamingInput(run.outputPath, {run.analysisPath});
    loadHarmonicsToSynthesizeOrExit(run.analysisPath, run.data, run.frames);
    if (driver.takesParameters) requirePositiveFundamental(run.data);
}

void finishSynthRun(SynthRun &run, const char *heading, const SynthVariant &variant, const SynthRequest &request)
{
    std::fputs(heading, stdout);
    synthesizeOrExit(run.data, run.frames, variant, request);
    std::printf("\nSynthesis of file %s completed.\n", run.outputPath);
}

void requirePositiveFundamental(const HarmonicData &data)
{
    // Written as a negated comparison so that NaN is refused too; repitchRequest divides by this
    // value.
    if (!(data.header.fundamental > 0.0f))
        failf("Error: File fundamental frequency must be positive\n       for synthesis to proceed\n");
}

// A letter of the kinds as scanf converts it: 'd' an int held at its range, 'f' a float.
static Conversion conversionOfKind(char kind) { return kind == 'd' ? Conversion::SaturatedInt : Conversion::AnyFloat; }

// Values are stored as they are converted, so after false the first entries may already be
// overwritten.
bool readParameterLine(const char *prompt, const char *kinds, double *values)
{
    std::printf("%s", prompt);
    std::fflush(stdout);
    std::string line;
    if (!readConsoleLine(stdin, line)) return false;
    const char *at = line.c_str();
    for (const char *kind = kinds; *kind != '\0'; ++kind, ++values)
        if (!readNumber(at, conversionOfKind(*kind), values, &at)) return false;
    return true;
}

bool parameterArguments(int argc, char **argv, int first, const char *kinds, double *values)
{
    const int wanted = int(std::strlen(kinds));
    // Arguments beyond the wanted ones are ignored.
    if (argc - first < wanted) return false;
    for (int i = 0; i < wanted; ++i) values[i] = leadingValue<double>(argv[first + i], conversionOfKind(kinds[i]));
    return true;
}

// The values array needs room for one double per letter of kinds, and names one entry per letter,
// as both are indexed alike.
void readSynthParameters(const SynthRun &run, int argc, char **argv, const SynthParameters &parameters, double *values)
{
    if (run.flags.interactive) {
        if (!readParameterLine(parameters.prompt, parameters.kinds, values)) failf("%s", parameters.tooFewAnswers);
    } else if (!parameterArguments(argc, argv, run.flags.firstFile + 2, parameters.kinds, values)) {
        usageExit(parameters.printTooFewArguments, argv[0]);
    }
    const size_t count = std::strlen(parameters.kinds);
    for (size_t i = 0; i < count; ++i) {
        // NaN fails this test as well, and so does the 0 that a non-numeric argument reads as.
        if (!(values[i] > 0.0)) failf("Error: %s must be positive!\n", parameters.names[i]);
        // strtof reads "inf" and takes "1e99" to it, and a count saturates at the int range: no
        // parameter means anything there.
        const bool saturated = parameters.kinds[i] == 'd' && values[i] >= double(INT_MAX);
        if (!std::isfinite(values[i]) || saturated) failf("Error: %s is out of range!\n", parameters.names[i]);
    }
}

SynthRequest repitchRequest(const SynthRun &run, float sampleRate, float fundamental, int harmonics, float ampfac)
{
    const HarmonicData &data = run.data;
    const SynthFlags &flags = run.flags;
    SynthRequest request;
    request.outputPath = run.outputPath;
    request.sampleRate = sampleRate;
    request.limitFundamental = fundamental;
    // A requested 220 Hz over a file fundamental of 440 Hz gives 0.5, halving every frequency.
    request.frequencyScale = fundamental / data.header.fundamental;
    request.harmonicCount = std::min(harmonics, data.harmonicCount);
    request.ampfac = ampfac;
    request.floatOutput = flags.floatOutput;
    request.swapBytes = flags.swapBytes;
    return request;
}

}  // namespace veska
