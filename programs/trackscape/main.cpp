// trackscape: draws a partial-track file as a 3D landscape, paging through it one screenful at a time.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/program.h"
#include "analysis/header.h"
#include "graphics/graphics.h"
#include "base/errors.h"
#include "trackplot/console_reply.h"
#include "trackplot/track_pager.h"

namespace {
constexpr const char *kUsage = "Usage: %s file.mq minf maxf maxamp dur proj? [emp?] [start time]\n";

struct Trackscape {
    std::string path;
    int fd = -1;
    AnalysisHeader header;
    double sampleRateHz = 20000;
    int minf = 0, maxf = 0;
    double maxamp = 0;
    float plotDuration = 0;
    int projection = 0;
    int emphasis = 1;
    float startTime = 0;
    float threshold = 0.001f;
    double thetaDegrees = 60, betaDegrees = 10;
    bool timeInSeconds = true;
    int markers = 0, frequencyTrace = 0, amplitudeTrace = 0;
    int blockCount = 0;
    TrackPager pager;
};

void openScapeFile(Trackscape &ts, int argc, char **argv)
{
    bool typed = false;
    if (argc > 1) {
        ts.path = argv[1];
        if (ts.path[0] == '?') failf("Usage: %s file minf maxf maxamp nframes mark? [1stframe]\n", argv[0]);
    } else {
        printf(kUsage, argv[0]);
        prompt("Enter filename: ");
        std::string line;
        readReplyLine(line);
        ts.path = firstWord(line);
        if (ts.path.empty()) failf("\nCommand aborted\n");
        typed = true;
    }
    ts.fd = openPlotFileOrExit(ts.path, typed);
    printf("Read file %s\n", ts.path.c_str());
}

void takeParameters(Trackscape &ts, int argc, char **argv)
{
    const int count = argc - 1;
    if (count < 3) {
        prompt("\nEnter min and max frequencies to plot: ");
        std::string line;
        readReplyLine(line);
        int values[2] = {ts.minf, ts.maxf};
        parseInts(line, values, 2);
        ts.minf = values[0];
        ts.maxf = values[1];
    } else {
        ts.minf = leadingInt(argv[2]);
        ts.maxf = leadingInt(argv[3]);
    }
    ts.maxamp = count < 4 ? askNumberAtLeast("\nEnter max amplitude: ", 1) : leadingDouble(argv[4]);
    rdat(ts.fd, ts.header);
    ts.pager.source = openTrackSource(ts.fd);
    const float fileDuration = ts.header.duration;
    if (count < 5) {
        ts.plotDuration = askPositiveDuration("\nEnter duration (in sec) to plot(%.3f max): ", fileDuration);
    } else {
        ts.plotDuration = float(leadingDouble(argv[5]));
    }
    if (!(ts.plotDuration < fileDuration)) ts.plotDuration = fileDuration;
    if (count < 6) {
        prompt("\nEnter <1> for rear/floor projections, <0> for none: ");
        std::string line;
        readReplyLine(line);
        parseInts(line, &ts.projection, 1);
    } else {
        ts.projection = leadingInt(argv[6]);
    }
    ts.markers = ts.frequencyTrace = ts.amplitudeTrace = ts.projection;
    if (count >= 7) ts.emphasis = leadingInt(argv[7]);
    if (count >= 8) ts.startTime = float(leadingDouble(argv[8]));
}

void reportHeader(Trackscape &ts)
{
    const AnalysisHeader &h = ts.header;
    printf("\nFile header data read in\n");
    fflush(stdout);
    printf("Instrument is a %s\n", h.instrument.c_str());
    printf("Comments: %s\n", h.comments.c_str());
    fflush(stdout);
    printf("Analysis format is: %s\n", h.analysis_format.c_str());
    printf("Original FFT length was %d samples\n", int(h.fft_length));
    printf("No. analysis frames is: %d\n", int(h.frame_count));
    printf("Duration of each frame is %.4f sec\n", double(h.frame_period));
    printf("Total duration is: %.4f sec\n", double(h.duration));
    fflush(stdout);
    if (ts.header.sample_rate == 0) ts.header.sample_rate = 20000;
    ts.sampleRateHz = ts.header.sample_rate;
}

PlotVariant scapeVariant(bool firstPicture)
{
    PlotVariant v;
    v.solidLineFirst = firstPicture;
    v.thickLines = false;
    v.newFrame = false;
    v.setOctagonMarker = false;
    v.dottedEachGridLine = firstPicture;
    v.solidAfterGrid = firstPicture;
    v.makeCurrentBeforeClose = false;
    v.endLabelSize = 75;
    v.limitLabelSize = 121;
    v.titleSize = 75;
    v.amplitudeLabelSize = 3;
    v.amplitudeNumberSize = 3;
    v.amplitudeStepFraction = 0.5;
    v.amplitudeTicks = 3;
    v.frequencyTitle = " Frequency    Hz";
    v.timeTitle = " Time   sec";
    v.frameTitle = " Analysis Frames";
    v.threshold = ThresholdRule::WholeMagnitudeBelow;
    v.linkPastEndIsFatal = false;
    v.warnShortRecord = true;
    return v;
}

PlotSettings scapeSettings(const Trackscape &ts)
{
    PlotSettings s;
    s.kind = PlotKind::ThreeD;
    s.minf = ts.minf;
    s.maxf = ts.maxf;
    s.steps = ts.blockCount;
    s.timeInSeconds = ts.timeInSeconds;
    s.sampleRateHz = ts.sampleRateHz;
    s.threshold = ts.threshold;
    s.alphaRadians = ts.thetaDegrees * kDegreesToRadians;
    s.betaRadians = ts.betaDegrees * kDegreesToRadians;
    s.maxamp = ts.maxamp;
    s.frequencyTrace = ts.frequencyTrace == 1;
    s.amplitudeTrace = ts.amplitudeTrace == 1;
    s.fileName = ts.path;
    s.instrument = ts.header.instrument;
    s.baseFrequencyHz = baseFrequencyHz(ts.header.sample_rate, ts.header.fft_length);
    return s;
}

void startPaging(Trackscape &ts)
{
    ts.pager.firstVariant = scapeVariant(true);
    ts.pager.laterVariant = scapeVariant(false);
    ts.pager.firstVariant.deEmphasise = ts.pager.laterVariant.deEmphasise = ts.emphasis == 1;
    ts.pager.baseStart = framesForSeconds(ts.startTime, ts.header.frame_period);
    ts.blockCount = framesForSeconds(ts.plotDuration, ts.header.frame_period);
}

void drawFrom(Trackscape &ts, int start)
{
    PlotSettings s = scapeSettings(ts);
    drawPageFrom(ts.pager, s, start);
}

void printHelp()
{
    printf("**HELP**\n\n");
    printf(" s or q     end and exit program\n");
    printf("   a        change display angles\n");
    printf("   v        change vertical scale\n");
    printf("   f        change frequency axis\n");
    printf(" n or b     change block axis\n");
    printf("   T        change time axis\n");
    printf("   t        change display threshold\n");
    printf("   m        choose birth/death markers\n");
    printf("   d        choose projection trace dots\n");
}

std::string reply(const char *question)
{
    prompt(question);
    std::string line;
    readReplyLine(line);
    return line;
}

// A frequency range of no width would divide by zero in the projection: it is refused.
bool changeFrequencies(int *minf, int *maxf, const char *question)
{
    int values[2] = {*minf, *maxf};
    parseInts(reply(question), values, 2);
    if (values[0] == values[1]) {
        printf("Error: upper limit must be greater than lower limit!\n");
        return false;
    }
    *minf = values[0];
    *maxf = values[1];
    return true;
}

// Runs one command; false when the program should end.
bool runCommand(Trackscape &ts, const std::string &line)
{
    switch (line.empty() ? '\0' : line[0]) {
    case 'a': {
        double angles[2] = {ts.thetaDegrees, ts.betaDegrees};
        parseDoubles(reply("enter new angles (theta beta): "), angles, 2);
        ts.thetaDegrees = angles[0];
        ts.betaDegrees = angles[1];
        drawFrom(ts, ts.pager.baseStart);
        break;
    }
    case 'v':
        parseDoubles(reply("\nEnter new max amplitude: "), &ts.maxamp, 1);
        drawFrom(ts, ts.pager.baseStart);
        break;
    case 'f':
        if (changeFrequencies(&ts.minf, &ts.maxf, "enter frequency range: ")) drawFrom(ts, ts.pager.baseStart);
        break;
    case 't':
        parseFloats(reply("enter display threshold: "), &ts.threshold, 1);
        drawFrom(ts, ts.pager.baseStart);
        break;
    case 'm':
        parseInts(reply("enter 1 for markers, 0 for no markers: "), &ts.markers, 1);
        drawFrom(ts, ts.pager.baseStart);
        break;
    case 'd':
        parseInts(reply("enter 1 for frequency trace, 0 for no trace: "), &ts.frequencyTrace, 1);
        parseInts(reply("enter 1 for amplitude trace, 0 for no trace: "), &ts.amplitudeTrace, 1);
        drawFrom(ts, ts.pager.baseStart);
        break;
    case 'u': drawFrom(ts, ts.pager.baseStart); break;
    case 'n':
    case 'b': {
        ts.timeInSeconds = false;
        int values[2] = {ts.pager.currentStart, ts.blockCount};
        parseInts(reply("enter start block and length: "), values, 2);
        ts.blockCount = values[1];
        drawFrom(ts, values[0]);
        break;
    }
    case 'T': {
        ts.timeInSeconds = true;
        float values[2] = {ts.startTime, ts.plotDuration};
        parseFloats(reply("enter start time and duration: "), values, 2);
        ts.startTime = values[0];
        ts.plotDuration = values[1];
        ts.blockCount = framesForSeconds(ts.plotDuration, ts.header.frame_period);
        drawFrom(ts, framesForSeconds(ts.startTime, ts.header.frame_period));
        break;
    }
    case 'h': printHelp(); break;
    case 's':
    case 'q': return false;
    default: {
        PlotSettings s = scapeSettings(ts);
        drawNextPage(ts.pager, s);
        break;
    }
    }
    return true;
}

void runCommandLoop(Trackscape &ts)
{
    drawFrom(ts, ts.pager.baseStart);
    for (;;) {
        prompt("Command('h' for help): ");
        std::string line;
        if (!readReplyLine(line) || !runCommand(ts, line)) return;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    startProgram(argc, argv, "trackscape", kUsage);
    Trackscape ts;
    openScapeFile(ts, argc, argv);
    takeParameters(ts, argc, argv);
    reportHeader(ts);
    startPaging(ts);
    runCommandLoop(ts);
    g_temp_notice();
    close(ts.fd);
    return 0;
}
