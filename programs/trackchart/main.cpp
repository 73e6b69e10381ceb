// SPDX-License-Identifier: GPL-3.0-or-later
// trackchart: draws a partial-track file as a 2D chart, paging through it one screenful at a time.
#include <cstdio>
#include <iterator>
#include <string>

#include "base/program.h"
#include "analysis/header.h"
#include "console/console.h"
#include "trackplot/header_report.h"
#include "trackplot/plot_session.h"

using namespace veska;

namespace {
// Opens a partial-track file, settles what to plot and hands control to a loop of one-letter
// commands. One PlotSession runs through it all: opening sets its path and descriptor, the
// parameter step reads the file and fills in duration, markers and start time, and the commands
// then work on that same session. Paging starts only after these steps.
constexpr const char *kUsage = "Usage: %s file.mq minf maxf dur [markflag] [start_time]\n";

void openChartFile(PlotSession &session, int argc, char **argv)
{
    // With no argument there is no file name in argv[1], so the usage line is shown and the name
    // is asked for.
    const bool typed = argc < 2;
    if (typed) {
        printf(kUsage, argv[0]);
        session.path = askFileName("Enter filename: ");
    } else {
        session.path = argv[1];
    }
    session.fd = openPlotFileOrExit(session.path, typed);
    if (!typed) {
        printf("MQ input file is: %s ", session.path.c_str());
        fflush(stdout);
    }
}

void takeParameters(PlotSession &session, int argc, char **argv)
{
    const int count = argc - 1;
    // None of these refuses 0, so text that is no number would pass unnoticed as 0.
    // (minf alone is not taken: both frequencies are asked.)
    const char *names[] = {"minf", "maxf", "dur", "markflag", "start_time"};
    const NumberRange ranges[] = {NumberRange::Int, NumberRange::Int, NumberRange::Float, NumberRange::Int, NumberRange::Float};
    // argv[2] to argv[6] pair with entries 0 to 4 of both arrays. With two arguments i starts at 4
    // and nothing is checked; with five it runs from 2 to 5, minf to markflag. The limit of 6
    // keeps the index inside the arrays when extra arguments follow.
    for (int i = count >= 3 ? 2 : 4; i <= count && i <= 6; ++i) {
        requireNumberArgument("trackchart", names[i - 2], argv[i]);
        requireArgumentInRange("trackchart", names[i - 2], argv[i], ranges[i - 2]);
    }
    if (takeFrequencyRange(session, argc, argv)) {
        printf("fmin = %d, fmax = %d, ", session.minf, session.maxf);
        fflush(stdout);
    }
    // This must come before the header's duration is used: that value is the limit for the
    // duration to plot.
    readPlotFile(session);
    const float fileDuration = session.header.duration;
    if (count < 4) {
        session.plotDuration = askPositiveDuration("\nEnter duration (in sec) to plot (%.3f max): ", fileDuration);
    } else {
        session.plotDuration = float(leadingValue<double>(argv[4], Conversion::FiniteDouble));
        // A request at or past the file's length is cut to it: 9 for a 3.5-second file gives 3.5.
        // The negated test would also catch a value that compares false with everything.
        if (!(session.plotDuration < fileDuration)) session.plotDuration = fileDuration;
        printf("plot dur = %f\n", double(session.plotDuration));
        fflush(stdout);
    }
    // Without this argument the session keeps the marker value it already has, and that value is
    // printed.
    if (count >= 5) session.markers = leadingValue<int>(argv[5], Conversion::CheckedInt);
    printf("markflag = %d, ", session.markers);
    fflush(stdout);
    if (count >= 6) session.startTime = float(leadingValue<double>(argv[6], Conversion::FiniteDouble));
    printf("offset time = %f, ", double(session.startTime));
    fflush(stdout);
}

// Three settings are on for the first picture and off for the later ones; the other three are off
// for both.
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

constexpr const char *kHelp = "**HELP**\n\n"
                              " q or x     quit and exit program\n"
                              " v or f     change vertical frequency scale\n"
                              " n or b     change frame axis\n"
                              "   T        change time axis\n"
                              "   m        turn birth/death markers on or off\n"
                              "   t        change display threshold\n"
                              "   u        update display\n"
                              "  CR        display next screenfull\n"
                              "\n\nEnter choice:\n";

// Either letter of a two-letter row picks it, and case matters: t sets the threshold, T the page
// times. The u row has no prompt, and h carries its help text in the prompt's place.
constexpr PlotCommand kCommands[] = {
    {"vf", "enter frequency range: ", askFrequencyRange},
    {"m", "Enter <1> for markers, <0> for no markers: ", askMarkers},
    {"t", "enter display threshold: ", askThreshold},
    {"u", nullptr, redrawPicture},
    {"nb", "enter start frame and no. of frames: ", askPageFrames},
    {"T", "enter start time and duration: ", askPageTimes},
    {"h", kHelp, printText},
};

constexpr PlotProgram kTrackchart = {
    "Give command (h for help): ", kCommands, std::size(kCommands), "qx", nextPage, drawPagedPicture,
};

}  // namespace

constexpr ProgramHelp kProgramHelp = {
    "trackchart",
    "Pages through a partial-track file as 2D charts (EPS pages) with birth and death markers.",
    "trackchart note.mq 0 5000 0.5 1"};

int main(int argc, char **argv)
{
    startProgram(argc, argv, kProgramHelp, kUsage);
    PlotSession session;
    openChartFile(session, argc, argv);
    takeParameters(session, argc, argv);
    reportPlotHeader(session.header, 22050, false);
    startPaging(session, chartVariant(true), chartVariant(false));
    runPlotCommands(session, kTrackchart);
    return finishPlotSession(session);
}
