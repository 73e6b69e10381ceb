// harmhead: prints the header of an analysis file in readable form.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "base/program.h"
#include "analysis/header.h"
#include "fileio/descriptor.h"

namespace {
constexpr const char *kUsage = "usage: %s anfile\n\n";

void printHeader(const AnalysisHeader &h)
{
    printHeaderDescription(h);
    std::printf("Signal sample rate is %f Hz\n", h.sample_rate);
    std::printf("No. of channels is %d\n", h.channel_count);
    std::printf("Comments: %s\n", h.comments.c_str());
    std::printf("Analysis format is: %s\n", h.analysis_format.c_str());
    std::printf("Analysis fund. freq.is %f Hz\n", h.fundamental);
    std::printf("Number of harmonics in analysis is %d\n", h.harmonic_count);
    std::printf("Analysis interp. factor is %f\n", h.interp_factor);
    std::printf("Time between analysis frames is %f seconds\n", h.frame_period);
    std::printf("Length of FFT used in analysis is %d\n", h.fft_length);
    std::printf("Duration of tone is %f seconds\n", h.duration);
    std::printf("Number of analysis frames is %d\n", h.frame_count);
    std::printf("Date of analysis is %s\n", h.analysis_date.c_str());
}
}  // namespace

int main(int argc, char **argv)
{
    startProgram(argc, argv, "harmhead", kUsage);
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
    AnalysisHeader header;
    rdat(fd, header, argv[1]);
    printHeader(header);
    ::close(fd);
    return 0;
}
