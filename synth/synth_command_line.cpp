// SPDX-License-Identifier: GPL-3.0-or-later
// Flags, loading and parameters of the synthesis drivers.
#include "synth/synth_command_line.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "console/console.h"

namespace veska {

SynthFlags parseSynthFlags(int argc, char **argv, bool allowsInteractive)
{
    SynthFlags flags;
    int i = 1;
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

void loadAnalysisOrExit(const char *path, HarmonicData &data)
{
    if (loadHarmonics(path, data) == 1) failWithStatusf(1, "analysis file %s isn't available; try another\n", path);
}

void requirePositiveFundamental(const HarmonicData &data)
{
    if (!(data.header.fundamental > 0.0f))
        failf("Error: File fundamental frequency must be positive\n       for synthesis to proceed\n");
}

bool readParameterLine(const char *prompt, const char *kinds, double *values)
{
    std::printf("%s", prompt);
    std::fflush(stdout);
    std::string line;
    if (!readConsoleLine(stdin, line)) return false;
    return scanValues(line.c_str(), kinds, values) == int(std::strlen(kinds));
}

bool parameterArguments(int argc, char **argv, int first, const char *kinds, double *values)
{
    const int wanted = int(std::strlen(kinds));
    if (argc - first < wanted) return false;
    for (int i = 0; i < wanted; ++i) scanValue(argv[first + i], kinds[i], &values[i]);
    return true;
}

void requirePositive(double value, const char *message)
{
    if (!(value > 0.0)) failf("%s", message);
}

SynthRequest repitchRequest(const char *outputPath, const SynthFlags &flags, const HarmonicData &data,
                            float sampleRate, float fundamental, int harmonics, float ampfac)
{
    SynthRequest request;
    request.outputPath = outputPath;
    request.sampleRate = sampleRate;
    request.limitFundamental = fundamental;
    request.frequencyScale = fundamental / data.header.fundamental;
    request.harmonicCount = std::min(harmonics, data.harmonicCount);
    request.ampfac = ampfac;
    request.floatOutput = flags.floatOutput;
    request.swapBytes = flags.swapBytes;
    return request;
}

}  // namespace veska
