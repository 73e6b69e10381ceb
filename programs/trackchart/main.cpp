// trackchart: draws a partial-track file as a 2D chart, paging through it one screenful at a time.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/program.h"
#include "analysis/header.h"
#include "graphics/graphics.h"
#include "trackplot/console_reply.h"
#include "trackplot/header_report.h"
#include "trackplot/track_pager.h"

namespace {
constexpr const char *kUsage = "Usage: %s file.mq minf maxf dur [markflag] [start_time]\n";

struct Trackchart {
    std::string path;
    int fd = -1;
    AnalysisHeader header;
    int minf = 0, maxf = 0;
    float plotDuration = 0;
    int markFlag = 0;
    float startTime = 0;
    double threshold = 0;
    bool timeInSeconds = true;
    int frameCount = 0;
    TrackPager pager;
};

void openChartFile(Trackchart &tc, int argc, char **argv)
{
    const bool typed = argc < 2;
    if (typed) {
        printf(kUsage, argv[0]);
        prompt("Enter filename: ");
        std::string line;
        readReplyLine(line);
        tc.path = firstWord(line);
    } else {
        tc.path = argv[1];
    }
    tc.fd = openPlotFileOrExit(tc.path, typed);
    if (!typed) {
        printf("MQ input file is: %s ", tc.path.c_str());
        fflush(stdout);
    }
}

void takeParameters(Trackchart &tc, int argc, char **argv)
{
    const int count = argc - 1;
    if (count < 3) {
        prompt("\nEnter min and max frequencies to plot: ");
        std::string line;
        readReplyLine(line);
        int values[2] = {tc.minf, tc.maxf};
        parseInts(line, values, 2);
        tc.minf = values[0];
        tc.maxf = values[1];
    } else {
        tc.minf = leadingInt(argv[2]);
        tc.maxf = leadingInt(argv[3]);
        printf("fmin = %d, fmax = %d, ", tc.minf, tc.maxf);
        fflush(stdout);
    }
    rdat(tc.fd, tc.header);
    tc.pager.source = openTrackSource(tc.fd);
    const float fileDuration = tc.header.duration;
    if (count < 4) {
        tc.plotDuration = askPositiveDuration("\nEnter duration (in sec) to plot (%.3f max): ", fileDuration);
    } else {
        tc.plotDuration = float(leadingDouble(argv[4]));
        if (!(tc.plotDuration < fileDuration)) tc.plotDuration = fileDuration;
        printf("plot dur = %f\n", double(tc.plotDuration));
        fflush(stdout);
    }
    if (count >= 5) tc.markFlag = leadingInt(argv[5]);
    printf("markflag = %d, ", tc.markFlag);
    fflush(stdout);
    if (count >= 6) tc.startTime = float(leadingDouble(argv[6]));
    printf("offset time = %f, ", double(tc.startTime));
    fflush(stdout);
}

PlotVariant chartVariant(bool firstPicture)
{
    PlotVariant v;
    v.solidLineFirst = firstPicture;
    v.thickLines = false;
    v.setOctagonMarker = firstPicture;
    v.solidAfterGrid = firstPicture;
    v.markersBelowMaxfOnly = false;
    v.linkPastEndIsFatal = false;
    return v;
}

void startPaging(Trackchart &tc)
{
    tc.pager.firstVariant = chartVariant(true);
    tc.pager.laterVariant = chartVariant(false);
    tc.pager.baseStart = framesForSeconds(tc.startTime, tc.header.frame_period);
    tc.frameCount = framesForSeconds(tc.plotDuration, tc.header.frame_period);
}

PlotSettings chartSettings(const Trackchart &tc)
{
    PlotSettings s;
    s.kind = PlotKind::TwoD;
    s.minf = tc.minf;
    s.maxf = tc.maxf;
    s.steps = tc.frameCount;
    s.timeInSeconds = tc.timeInSeconds;
    s.sampleRateHz = tc.header.sample_rate;
    s.threshold = tc.threshold;
    s.markers = tc.markFlag == 1;
    s.fileName = tc.path;
    s.instrument = tc.header.instrument;
    s.baseFrequencyHz = baseFrequencyHz(tc.header.sample_rate, tc.header.fft_length);
    return s;
}

void drawFrom(Trackchart &tc, int start)
{
    PlotSettings s = chartSettings(tc);
    drawPageFrom(tc.pager, s, start);
}

void printHelp()
{
    printf("**HELP**\n\n");
    printf(" q or x     quit and exit program\n");
    printf(" v or f     change vertical frequency scale\n");
    printf(" n or b     change frame axis\n");
    printf("   T        change time axis\n");
    printf("   m        turn birth/death markers on or off\n");
    printf("   t        change display threshold\n");
    printf("   u        update display\n");
    printf("  CR        display next screenfull\n");
    printf("\n\nEnter choice:\n");
}

std::string reply(const char *question)
{
    prompt(question);
    std::string line;
    readReplyLine(line);
    return line;
}

// Runs one command; false when the program should end.
bool runCommand(Trackchart &tc, const std::string &line)
{
    switch (line.empty() ? '\0' : line[0]) {
    case 'v':
    case 'f': {
        int values[2] = {tc.minf, tc.maxf};
        parseInts(reply("enter frequency range: "), values, 2);
        // A range of no width would make the plotting window empty: refused.
        if (values[0] == values[1]) {
            printf("Error: upper limit must be greater than lower limit!\n");
            break;
        }
        tc.minf = values[0];
        tc.maxf = values[1];
        drawFrom(tc, tc.pager.baseStart);
        break;
    }
    case 'm':
        parseInts(reply("Enter <1> for markers, <0> for no markers: "), &tc.markFlag, 1);
        drawFrom(tc, tc.pager.baseStart);
        break;
    case 't':
        parseDoubles(reply("enter display threshold: "), &tc.threshold, 1);
        drawFrom(tc, tc.pager.baseStart);
        break;
    case 'u': drawFrom(tc, tc.pager.baseStart); break;
    case 'n':
    case 'b': {
        tc.timeInSeconds = false;
        int values[2] = {tc.pager.currentStart, tc.frameCount};
        parseInts(reply("enter start frame and no. of frames: "), values, 2);
        tc.frameCount = values[1];
        drawFrom(tc, values[0]);
        break;
    }
    case 'T': {
        tc.timeInSeconds = true;
        float values[2] = {tc.startTime, tc.plotDuration};
        parseFloats(reply("enter start time and duration: "), values, 2);
        tc.startTime = values[0];
        tc.plotDuration = values[1];
        tc.frameCount = framesForSeconds(tc.plotDuration, tc.header.frame_period);
        drawFrom(tc, framesForSeconds(tc.startTime, tc.header.frame_period));
        break;
    }
    case 'h': printHelp(); break;
    case 'q':
    case 'x': return false;
    default: {
        PlotSettings s = chartSettings(tc);
        drawNextPage(tc.pager, s);
        break;
    }
    }
    return true;
}

void runCommandLoop(Trackchart &tc)
{
    drawFrom(tc, tc.pager.baseStart);
    for (;;) {
        prompt("Give command (h for help): ");
        std::string line;
        if (!readReplyLine(line) || !runCommand(tc, line)) return;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    startProgram(argc, argv, "trackchart", kUsage);
    Trackchart tc;
    openChartFile(tc, argc, argv);
    takeParameters(tc, argc, argv);
    reportPlotHeader(tc.header, 22050, false);
    startPaging(tc);
    runCommandLoop(tc);
    g_temp_notice();
    close(tc.fd);
    return 0;
}
