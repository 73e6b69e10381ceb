// SPDX-License-Identifier: GPL-3.0-or-later
// harmdiff: compares two harmonic analyses of the same shape by relative amplitude, frequency
// deviation and centroid differences.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/errors.h"
#include "base/program.h"
#include "analysis/harmonic_loader.h"
#include "console/answers.h"
#include "console/console.h"
#include "programs/harmdiff/harmonic_difference.h"

using namespace veska;

namespace {
// Asks for one threshold, loads both analyses with it, checks that their shapes agree and prints
// the relative differences. Each file passes through compareForm into a ComparedAnalysis that owns
// its data, and harmonicDifference then works on the pair. Using the same threshold for both keeps
// their centroids comparable. The shape checks must come before the comparison, which expects
// equal frame and harmonic counts.
constexpr int kDefaultBrThreshold = 100;

// An empty line keeps the default; a line that is not a number asks again.
double askBrThreshold()
{
    for (;;) {
        std::printf("Give BR threshold (default: %d): ", kDefaultBrThreshold);
        // The prompt has no newline, so without the flush it could stay in the buffer while the
        // program waits.
        std::fflush(stdout);
        std::string line;
        // End of input goes to failf instead of asking again, since no answer could follow.
        if (!readConsoleLine(stdin, line)) failf("%s", kInputEnded);
        // Set afresh on each try, so nothing from a rejected line carries over.
        double value = kDefaultBrThreshold;
        if (parseOptionalNumber(line, &value) != OptionalNumber::AskAgain) return value;
    }
}

// The full HarmonicData is local and freed on return, so the first file's is gone before the
// second is loaded.
ComparedAnalysis loadCompared(const char *path, double brThreshold)
{
    HarmonicData data;
    loadHarmonicSummariesOrExit(path, HarmonicLoadRequest{}, data,
                                UnavailableWords{kFileNotAvailable, stdout, "file %s isn't available; try again\n"});
    return compareForm(data, brThreshold);
}

void printDifference(const HarmonicDifference &d)
{
    std::printf("\n");
    std::printf("Relative amplitude difference between the two files is: %.4f\n", d.amplitude);
    std::printf("Relative frequency deviation difference between the two files ");
    std::printf("is: %.5f\n", d.deviation);
    // This line appears only when the flag is set, so the number of output lines varies.
    if (d.centroidTrendNegative) std::printf("centroid trend negative\n");
    std::printf("Relative centroid difference between the two files is: %.8f\n", d.centroid);
    std::printf("\n");
}
}  // namespace

constexpr const char *kUsage = "Usage: %s anfile1 anfile2\n";

constexpr ProgramHelp kProgramHelp = {
    "harmdiff",
    "Compares two harmonic analysis files with the same frame and harmonic counts (an analysis and\n"
    "the analysis of its resynthesis): relative amplitude, frequency deviation and centroid\n"
    "differences. It asks for the BR threshold (an empty line: 100).",
    "printf '\\n' | harmdiff note.an plain.an"};

int main(int argc, char **argv)
{
    startProgram(argc, argv, kProgramHelp, kUsage);
    // Arguments after the second file name are ignored.
    if (argc < 3) {
        std::printf(kUsage, argv[0]);
        return 1;
    }
    std::printf("Compute relative differences between amplitude and frequency\n");
    std::printf("deviation data of analysis files %s and %s:\n", argv[1], argv[2]);
    // Asked before either file is opened, so an unavailable file is reported only after the
    // answer.
    const double brThreshold = askBrThreshold();
    const ComparedAnalysis first = loadCompared(argv[1], brThreshold);
    const ComparedAnalysis second = loadCompared(argv[2], brThreshold);
    if (first.frameCount != second.frameCount) failf("No. of frames not the same for the two files. Try again.\n");
    if (first.harmonicCount != second.harmonicCount) failf("No. of harmonics not the same for the two files. Try again.\n");
    printDifference(harmonicDifference(first, second));
    return 0;
}
