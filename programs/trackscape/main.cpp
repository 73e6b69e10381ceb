// trackscape: draws a partial-track file as a 3D landscape, paging through it one screenful at a time.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "base/program.h"
#include "analysis/header.h"
#include "base/errors.h"
#include "graphics/graphics.h"
#include "console/console.h"
#include "trackplot/plot_session.h"

namespace {
constexpr const char *kUsage = "Usage: %s file.mq minf maxf maxamp dur proj? [emp?] [start time]\n";

void openScapeFile(PlotSession &ts, int argc, char **argv)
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

// Returns the emphasis flag: 1 draws the amplitudes de-emphasised.
int takeParameters(PlotSession &ts, int argc, char **argv)
{
    const int count = argc - 1;
    // None of these refuses 0, so text that is no number would pass unnoticed as 0.
    const char *names[] = {"minf", "maxf", "maxamp", "dur", "proj", "emp", "start time"};
    // (minf alone is not taken: both frequencies are asked.)
    for (int i = count >= 3 ? 2 : 4; i <= count && i <= 8; ++i) requireNumberArgument("trackscape", names[i - 2], argv[i]);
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
    rdat(ts.fd, ts.header, ts.path.c_str(), AnalysisKind::PartialTrack);
    ts.pager.source = openTrackSource(ts.fd);
    const float fileDuration = ts.header.duration;
    if (count < 5) {
        ts.plotDuration = askPositiveDuration("\nEnter duration (in sec) to plot(%.3f max): ", fileDuration);
    } else {
        ts.plotDuration = float(leadingDouble(argv[5]));
    }
    if (!(ts.plotDuration < fileDuration)) ts.plotDuration = fileDuration;
    int projection = 0;
    if (count < 6) {
        prompt("\nEnter <1> for rear/floor projections, <0> for none: ");
        std::string line;
        readReplyLine(line);
        parseInts(line, &projection, 1);
    } else {
        projection = leadingInt(argv[6]);
    }
    ts.markers = ts.frequencyTrace = ts.amplitudeTrace = projection;
    int emphasis = 1;
    if (count >= 7) emphasis = leadingInt(argv[7]);
    if (count >= 8) ts.startTime = float(leadingDouble(argv[8]));
    return emphasis;
}

void reportHeader(PlotSession &ts)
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
}

PlotVariant scapeVariant(bool firstPicture, int emphasis)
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
    v.deEmphasise = emphasis == 1;
    return v;
}

constexpr const char *kHelp = "**HELP**\n\n"
                              " s or q     end and exit program\n"
                              "   a        change display angles\n"
                              "   v        change vertical scale\n"
                              "   f        change frequency axis\n"
                              " n or b     change block axis\n"
                              "   T        change time axis\n"
                              "   t        change display threshold\n"
                              "   m        choose birth/death markers\n"
                              "   d        choose projection trace dots\n";

Redraw changeAngles(PlotSession &ts, const char *question)
{
    double angles[2] = {ts.alphaDegrees, ts.betaDegrees};
    parseDoubles(askReply(question), angles, 2);
    ts.alphaDegrees = angles[0];
    ts.betaDegrees = angles[1];
    return Redraw::Picture;
}

Redraw changeMaxAmplitude(PlotSession &ts, const char *question)
{
    parseDoubles(askReply(question), &ts.maxamp, 1);
    return Redraw::Picture;
}

Redraw changeTraces(PlotSession &ts, const char *)
{
    parseInts(askReply("enter 1 for frequency trace, 0 for no trace: "), &ts.frequencyTrace, 1);
    parseInts(askReply("enter 1 for amplitude trace, 0 for no trace: "), &ts.amplitudeTrace, 1);
    return Redraw::Picture;
}

constexpr PlotCommand kCommands[] = {
    {"a", "enter new angles (theta beta): ", changeAngles},
    {"v", "\nEnter new max amplitude: ", changeMaxAmplitude},
    {"f", "enter frequency range: ", askFrequencyRange},
    {"t", "enter display threshold: ", askSingleThreshold},
    {"m", "enter 1 for markers, 0 for no markers: ", askMarkers},
    {"d", nullptr, changeTraces},
    {"u", nullptr, redrawPicture},
    {"nb", "enter start block and length: ", askPageFrames},
    {"T", "enter start time and duration: ", askPageTimes},
    {"h", kHelp, printText},
};

constexpr PlotProgram kTrackscape = {
    "Command('h' for help): ", kCommands, std::size(kCommands), "sq", nextPage, drawPagedPicture,
};

}  // namespace

int main(int argc, char **argv)
{
    startProgram(argc, argv, "trackscape", kUsage);
    PlotSession ts;
    ts.kind = PlotKind::ThreeD;
    ts.threshold = 0.001f;
    openScapeFile(ts, argc, argv);
    const int emphasis = takeParameters(ts, argc, argv);
    reportHeader(ts);
    startPaging(ts, scapeVariant(true, emphasis), scapeVariant(false, emphasis));
    runPlotCommands(ts, kTrackscape);
    g_temp_notice();
    close(ts.fd);
    return 0;
}
