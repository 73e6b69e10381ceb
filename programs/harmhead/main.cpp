// SPDX-License-Identifier: GPL-3.0-or-later
// harmhead: prints the header of an analysis file in readable form.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "base/program.h"
#include "analysis/header.h"
#include "fileio/descriptor.h"

using namespace veska;

namespace {
// The one %s takes argv[0]. The same text goes to startProgram and, when no file is named, to
// printf.
constexpr const char *kUsage = "usage: %s anfile\n\n";

using F = HeaderField;
// An entry with a field alone leaves the rest of its HeaderLine at the defaults; the date brings
// its own wording.
constexpr HeaderLine kListing[] = {
    {F::SampleRate}, {F::ChannelCount}, {F::Comments}, {F::AnalysisFormat}, {F::Fundamental},
    {F::HarmonicCount}, {F::InterpFactor}, {F::FramePeriod}, {F::FftLength}, {F::Duration}, {F::FrameCount},
    {F::AnalysisDate, "Date of analysis is %s\n"},
};
}  // namespace

constexpr ProgramHelp kProgramHelp = {
    "harmhead",
    "Prints the header of an analysis file in readable form.",
    "harmhead note.an"};

int main(int argc, char **argv)
{
    startProgram(argc, argv, kProgramHelp, kUsage);
    // Only argv[1] is read below, so further arguments change nothing here.
    if (argc < 2) {
        std::printf(kUsage, argv[0]);
        std::fflush(stdout);
        return 1;
    }
    const int fd = openInputFile(argv[1]);
    if (fd < 0) {
        std::printf("cannot open input file %s\n", argv[1]);
        std::fflush(stdout);
        return 1;
    }
    // Must come before rdat, which reads from the same descriptor. Nothing is tested after either
    // call, so main goes on to print whenever both return.
    refuseUnreadableInput(fd, argv[1]);
    AnalysisHeader header;
    rdat(fd, header, argv[1]);
    printHeaderDescription(header);
    printHeaderLines(header, kListing);
    ::close(fd);
    return 0;
}
