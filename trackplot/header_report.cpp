// The header report of the plotting programs.
#include "trackplot/header_report.h"

#include <cstdio>

void reportPlotHeader(AnalysisHeader &header, float defaultRateHz, bool emptyLineAfter)
{
    std::fflush(stdout);
    std::printf("\nheader data read in\n");
    std::printf("Instrument is a %s\n", header.instrument.c_str());
    std::printf("Comments: %s\n", header.comments.c_str());
    std::printf("Analysis format is: %s\n", header.analysis_format.c_str());
    if (header.sample_rate == 0) header.sample_rate = defaultRateHz;
    std::printf("Sample rate is %f\n", double(header.sample_rate));
    std::printf("No. analysis frames is: %d\n", int(header.frame_count));
    std::printf("Duration of each frame is %.4f sec\n", double(header.frame_period));
    std::printf("Total duration is: %.4f sec\n", double(header.duration));
    if (emptyLineAfter) std::printf("\n");
    std::fflush(stdout);
}
