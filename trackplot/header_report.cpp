// SPDX-License-Identifier: GPL-3.0-or-later
// The header report of the plotting programs.
#include "trackplot/header_report.h"

#include <cstdio>

namespace veska {

// Fills a missing sample rate into the caller's header, then prints the title and seven header
// lines, flushing standard output before and after. The shorter overload supplies a fixed title
// and the sample rate as fourth line.
void reportPlotHeader(AnalysisHeader &header, const char *title, const HeaderLine &fourthLine, float defaultRateHz,
                      bool emptyLineAfter)
{
    using F = HeaderField;
    const HeaderLine lines[] = {
        {F::Instrument},
        {F::Comments},
        {F::AnalysisFormat},
        fourthLine,
        {F::FrameCount, "No. analysis frames is: %d\n"},
        {F::FramePeriod, "Duration of each frame is %.4f sec\n"},
        {F::Duration, "Total duration is: %.4f sec\n"},
    };
    // This changes the caller's header, not a copy, so later divisions by sample_rate, as in the
    // time labels, use the default too.
    if (header.sample_rate == 0) header.sample_rate = defaultRateHz;
    std::fflush(stdout);
    std::fputs(title, stdout);
    printHeaderLines(header, lines);
    if (emptyLineAfter) std::printf("\n");
    std::fflush(stdout);
}

void reportPlotHeader(AnalysisHeader &header, float defaultRateHz, bool emptyLineAfter)
{
    reportPlotHeader(header, "\nheader data read in\n", {HeaderField::SampleRate, "Sample rate is %f\n"},
                     defaultRateHz, emptyLineAfter);
}

}  // namespace veska
