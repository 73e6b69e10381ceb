// SPDX-License-Identifier: GPL-3.0-or-later
// trackscape: draws a partial-track file as a 3D landscape, paging through it one screenful at a time.
#include <cstdio>
#include <iterator>
#include <string>

#include "base/program.h"
#include "analysis/header.h"
#include "base/errors.h"
#include "console/console.h"
#include "trackplot/header_report.h"
#include "trackplot/plot_session.h"

using namespace veska;

namespace {
// A printf format whose one %s takes the program name. openScapeFile prints it before asking for a
// file name, and startProgram is given it as well.
constexpr const char *kUsage = "Usage: %s file.mq minf maxf maxamp dur proj? [emp?] [start time]\n";

// Sets path and fd of the session. A name from the command line that starts with '?' asks for the
// usage instead; an empty one passes that test, since [0] of an empty std::string is '\0'. The
// typed flag tells openPlotFileOrExit that the name came from the prompt.
void openScapeFile(PlotSession &session, int argc, char **argv)
{
    bool typed = false;
    if (argc > 1) {
        session.path = argv[1];
        if (session.path[0] == '?') failf("Usage: %s file minf maxf maxamp nframes mark? [1stframe]\n", argv[0]);
    } else {
        printf(kUsage, argv[0]);
        session.path = askFileName("Enter filename: ");
        if (session.path.empty()) failf("\nCommand aborted\n");
        typed = true;
    }
    session.fd = openPlotFileOrExit(session.path, typed);
    printf("Read file %s\n", session.path.c_str());
}

// Returns the emphasis flag: 1 draws the amplitudes de-emphasised.
int takeParameters(PlotSession &session, int argc, char **argv)
{
    // Arguments without the program name, so argv[i] exists for every i from 1 to count.
    const int count = argc - 1;
    // None of these refuses 0, so text that is no number would pass unnoticed as 0.
    const char *names[] = {"minf", "maxf", "maxamp", "dur", "proj", "emp", "start time"};
    // (minf alone is not taken: both frequencies are asked.)
    const NumberRange ranges[] = {NumberRange::Int,   NumberRange::Int, NumberRange::Double, NumberRange::Float,
                                  NumberRange::Int,   NumberRange::Int, NumberRange::Float};
    // Checks what was given before anything is asked or read. Argument i belongs to names[i - 2]:
    // six arguments check minf (2) to proj (6). With only minf given the loop starts at 4, past
    // count, and does nothing. Arguments after the eighth are not looked at.
    for (int i = count >= 3 ? 2 : 4; i <= count && i <= 8; ++i) {
        requireNumberArgument("trackscape", names[i - 2], argv[i]);
        requireArgumentInRange("trackscape", names[i - 2], argv[i], ranges[i - 2]);
    }
    takeFrequencyRange(session, argc, argv);
    session.maxamp = count < 4 ? askNumberAtLeast("\nEnter max amplitude: ", 1)
                          : leadingValue<double>(argv[4], Conversion::FiniteDouble);
    // Has to come before the duration is settled, because the length of the file, used as the
    // upper limit below, is taken from session.header.
    readPlotFile(session);
    const float fileDuration = session.header.duration;
    if (count < 5) {
        session.plotDuration = askPositiveDuration("\nEnter duration (in sec) to plot(%.3f max): ", fileDuration);
    } else {
        session.plotDuration = float(leadingValue<double>(argv[5], Conversion::FiniteDouble));
    }
    // Written as a negation so that a NaN also ends up as the whole file. With a file of 2.5 s, a
    // request for 4 becomes 2.5 and a request for 1 stays.
    if (!(session.plotDuration < fileDuration)) session.plotDuration = fileDuration;
    int projection = 0;
    if (count < 6) {
        readNumbers(askReply("\nEnter <1> for rear/floor projections, <0> for none: ").c_str(), Conversion::CheckedInt,
                    &projection, 1);
    } else {
        projection = leadingValue<int>(argv[6], Conversion::CheckedInt);
    }
    // One answer switches all three together at the start; the d command later sets the two traces
    // one by one.
    session.markers = session.frequencyTrace = session.amplitudeTrace = projection;
    // De-emphasis is the default when the seventh argument is absent.
    int emphasis = 1;
    if (count >= 7) emphasis = leadingValue<int>(argv[7], Conversion::CheckedInt);
    // Without an eighth argument the start time keeps the value the session was created with.
    if (count >= 8) session.startTime = float(leadingValue<double>(argv[8], Conversion::FiniteDouble));
    return emphasis;
}

// Called twice by main, for the first picture and for the later ones. The two results differ just
// in the three fields set from firstPicture, so a change to any other line affects both.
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
    // Only exactly 1 de-emphasises; 0, 2 or any other number leaves it off.
    v.deEmphasise = emphasis == 1;
    return v;
}

// Reaches printText as the question of the h entry in kCommands, so the text has to be kept in
// step with that table by hand.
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

// The number of values parsed is not looked at: the picture is drawn again whatever was typed.
Redraw changeAngles(PlotSession &session, const char *question)
{
    parsePair(askReply(question), session.alphaDegrees, session.betaDegrees);
    return Redraw::Picture;
}

Redraw changeMaxAmplitude(PlotSession &session, const char *question)
{
    readNumbers(askReply(question).c_str(), Conversion::FiniteDouble, &session.maxamp, 1);
    return Redraw::Picture;
}

// Asks two questions of its own, which is why its table entry carries nullptr and the second
// parameter has no name.
Redraw changeTraces(PlotSession &session, const char *)
{
    readNumbers(askReply("enter 1 for frequency trace, 0 for no trace: ").c_str(), Conversion::CheckedInt,
                &session.frequencyTrace, 1);
    readNumbers(askReply("enter 1 for amplitude trace, 0 for no trace: ").c_str(), Conversion::CheckedInt,
                &session.amplitudeTrace, 1);
    return Redraw::Picture;
}

// Each entry joins its command letters, the question handed to the function, and the function.
// Several letters in one string are alternatives: "nb" answers to n and to b, as the help says.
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

// "sq" holds the letters that quit. nextPage stands where trackview puts its handler for
// unrecognized commands, which is how an empty line turns the page here.
constexpr PlotProgram kTrackscape = {
    "Command('h' for help): ", kCommands, std::size(kCommands), "sq", nextPage, drawPagedPicture,
};

}  // namespace

// The example line gives six arguments, so nothing is asked: 0 to 5000 Hz, maxamp 3000, 0.5 s,
// projections on. The emphasis flag and start time fall back to their defaults.
constexpr ProgramHelp kProgramHelp = {
    "trackscape",
    "Pages through a partial-track file as 3D landscapes (EPS pages), an empty line turning to the\n"
    "next screenful.",
    "trackscape note.mq 0 5000 3000 0.5 1"};

// Each step leaves in the session what the next one needs: the open file, then the parameters and
// header, then the paging state. The command loop works on that same session until a quit letter,
// and the exit status is that of finishPlotSession.
int main(int argc, char **argv)
{
    startProgram(argc, argv, kProgramHelp, kUsage);
    PlotSession session;
    session.kind = PlotKind::ThreeD;
    // Starting threshold; no argument sets it, but the t command can.
    session.threshold = 0.001f;
    openScapeFile(session, argc, argv);
    const int emphasis = takeParameters(session, argc, argv);
    // Must follow takeParameters, which reads the plot file on its way.
    reportPlotHeader(session.header, "\nFile header data read in\n",
                     {HeaderField::FftLength, "Original FFT length was %d samples\n"}, 20000, false);
    // Both variants are built now, so the emphasis chosen at the start holds for the whole run.
    startPaging(session, scapeVariant(true, emphasis), scapeVariant(false, emphasis));
    runPlotCommands(session, kTrackscape);
    return finishPlotSession(session);
}
