// SPDX-License-Identifier: GPL-3.0-or-later
// harmlist: prints a harmonic analysis file frame by frame as text, amplitudes or fundamental
// estimates. Standard output carries only the data; questions and messages go to standard error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/errors.h"
#include "base/program.h"
#include "analysis/harmonic_layout.h"
#include "analysis/harmonic_loader.h"
#include "console/answers.h"
#include "console/console.h"

using namespace veska;

namespace {
// Frame time, then each harmonic's amplitude as an integer.
void printAmplitudes(const HarmonicData &data)
{
    for (int j = 0; j < data.frameCount; ++j) {
        std::printf("%.4f ", double(data.frameTime[size_t(j)]));
        for (int h = 1; h <= data.harmonicCount; ++h) std::printf("%4d ", truncateToInt(data.amplitudeAt(j, h)));
        std::printf("\n");
    }
}

// The frame's fundamental: the analysis fundamental plus the weighted relative deviation.
void printFrequencies(const HarmonicData &data)
{
    const float fundamental = data.header.fundamental;
    const int perLine = fundamental >= 1000.0f ? 8 : 10;
    for (int j = 0; j < data.frameCount; ++j) {
        std::printf("%0.3f ", double(data.deviationAt(j, 0) + fundamental));
        if ((j + 1) % perLine == 0) std::printf("\n");
    }
}

// Asked until the count is at most the file's; the program cannot go on without an answer.
int askHarmonicCount(int available)
{
    int count = available;
    if (!askCountUpTo(stdin, stderr, "How many harmonics do you want to read in (%d max, default)? ",
                      "only %d harmonics available\n", available, &count)) {
        errorExitAsIs(kInputEnded);
    }
    return count;
}

bool askAmplitudes()
{
    std::fprintf(stderr, "Do you wish amplitude(a) or frequency(f, default) data? ");
    std::string answer;
    readConsoleLine(stdin, answer);
    return !answer.empty() && answer[0] == 'a';
}
}  // namespace

constexpr const char *kUsage = "Usage: %s anfile.an > ascii.data\n";

constexpr ProgramHelp kProgramHelp = {
    "harmlist",
    "Prints a harmonic analysis file as text, frame by frame, for plotting. It asks how many harmonics\n"
    "to load, then for amplitudes (\"a\") or the frames' fundamental estimates (the default). Only data\n"
    "goes to standard output; the questions go to standard error.",
    "printf '10\\na\\n' | harmlist note.an > amps.txt"};

int main(int argc, char **argv)
{
    startProgram(argc, argv, kProgramHelp, kUsage);
    if (argc < 2) {
        std::fprintf(stderr, kUsage, argv[0]);
        return 1;
    }
    HarmonicData data;
    HarmonicLoadRequest request;
    request.chooseCount = askHarmonicCount;
    loadHarmonicSummariesOrExit(argv[1], request, data,
                                UnavailableWords{nullptr, stderr, "file %s isn't available; try another\n"});
    if (askAmplitudes())
        printAmplitudes(data);
    else
        printFrequencies(data);
    std::printf("\n");
    return 0;
}
