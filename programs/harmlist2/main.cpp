// SPDX-License-Identifier: GPL-3.0-or-later
// harmlist2: prints each harmonic's amplitude resampled on a regular time grid, harmonic by
// harmonic. Standard output carries only the data; the banner and messages go to standard error.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/errors.h"
#include "base/program.h"
#include "analysis/harmonic_layout.h"
#include "analysis/harmonic_loader.h"
#include "console/console.h"

using namespace veska;

namespace {
constexpr const char *kUsage = "Usage: %s anfile.an dt tmax nhars > ascii.data\n"
                               "    dt  = time increment\n\t   tmax = print values up to tmax seconds into file\n"
                               "    nhars = number of harmonic to write.\n";
struct Options {
    const char *path = nullptr;
    double dtSeconds = 0;
    double tmaxSeconds = 0;
    int harmonicCount = 0;
};

// Numbers take their leading numeric part; text reads as 0 and is then refused as not positive.
Options parseArguments(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, kUsage, argv[0]);
        std::exit(1);
    }
    Options options;
    options.path = argv[1];
    const char *names[] = {"dt", "tmax", "nhars"};
    for (int i = 2; i <= 4; ++i) requireArgumentInRange("harmlist2", names[i - 2], argv[i], i == 4 ? NumberRange::Int : NumberRange::Double);
    options.dtSeconds = leadingValue<double>(argv[2], Conversion::AnyDouble);
    options.tmaxSeconds = leadingValue<double>(argv[3], Conversion::AnyDouble);
    const long count = leadingValue<long>(argv[4], Conversion::AnyLong);
    options.harmonicCount = count > 2147483647L ? 2147483647 : count < 0 ? -1 : int(count);
    if (!(options.dtSeconds > 0)) errorExitAsIs("Error: dts cannot be negative.\n");
    if (!(options.tmaxSeconds > 0)) errorExitAsIs("Error: tmax cannot be negative.\n");
    if (options.harmonicCount <= 0) errorExitAsIs("Error: nhar cannot be negative.\n");
    return options;
}

// One harmonic's list: values linearly interpolated between frames, 10 per line, ending where the
// grid passes the second-to-last frame.
void printHarmonic(const HarmonicData &data, int harmonic, double pointCount, double dtSeconds)
{
    const double period = data.header.frame_period;
    for (long long i = 0; double(i) < pointCount; ++i) {
        const double x = double(i) * dtSeconds / period;
        // Frame j + 1 must exist. Written so that NaN (a zero frame period) or a negative period
        // from a damaged header also ends the list.
        if (!(x >= 0 && x < double(data.frameCount) - 1.0)) break;
        const int j = int(x);
        const double f = x - j;
        const double value = data.amplitudeAt(j, harmonic) * (1 - f) + data.amplitudeAt(j + 1, harmonic) * f;
        std::printf("%4d ", truncateToInt(value));
        if ((i + 1) % 10 == 0) std::printf("\n");
    }
    std::printf("\n");
}
// A step far below the frame period lists one interpolation over and over; one of 1e-308 s would
// print for ever. The list of a harmonic ends at tmax or at the last frame, whichever comes first.
constexpr double kMaxValuesPerFrame = 1000;

void refuseEndlessListing(const HarmonicData &data, double pointCount, double dtSeconds)
{
    double listed = pointCount;
    const double withinFrames = (double(data.frameCount) - 1.0) * double(data.header.frame_period) / dtSeconds;
    if (withinFrames < listed) listed = withinFrames;
    if (listed > kMaxValuesPerFrame * double(std::max(data.frameCount, 1)))
        errorExitAsIs("Error: dt is too small: more than 1000 values for each frame of the file.\n");
}
}  // namespace

constexpr ProgramHelp kProgramHelp = {
    "harmlist2",
    "Prints each harmonic's amplitude on a regular time grid, every dt seconds up to tmax, ten values\n"
    "to a line.",
    "harmlist2 note.an 0.01 0.5 5 > harmonics.txt"};

int main(int argc, char **argv)
{
    startProgram(argc, argv, kProgramHelp, kUsage);
    std::fprintf(stderr, "HARMLIST2: print harmonic values per harmonic to required resolution.\n"
                         "WIN32 Port v1.0 ZEB January 2000\n");
    const Options options = parseArguments(argc, argv);
    HarmonicData data;
    HarmonicLoadRequest request;
    request.harmonicCount = options.harmonicCount;
    loadHarmonicSummariesOrExit(options.path, request, data, UnavailableWords{});
    // The half step added to a count of steps acts as truncation of tmax / dt for small steps.
    const double pointCount = std::floor(options.tmaxSeconds / options.dtSeconds + options.dtSeconds / 2);
    refuseEndlessListing(data, pointCount, options.dtSeconds);
    for (int h = 1; h <= data.harmonicCount; ++h) printHarmonic(data, h, pointCount, options.dtSeconds);
    std::printf("\n");
    return 0;
}
