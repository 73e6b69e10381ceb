// SPDX-License-Identifier: GPL-3.0-or-later
// trackview: plots a partial-track file in 2D or 3D, one EPS page per picture, from a command loop.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "base/program.h"
#include "analysis/header.h"
#include "analysis/track_time.h"
#include "base/errors.h"
#include "console/console.h"
#include "trackplot/header_report.h"
#include "trackplot/plot_session.h"
#include "trackplot/track_picture.h"

using namespace veska;

namespace {

constexpr double kMaxAmplitude = 32767;

void printUsage(const char *program)
{
    printf("Usage: %s file.mq minf maxf dur  \n  [plot-type] [3D_flag] [start_time] [minamp] [maxamp]\n", program);
    printf("Required paramters (if not in comamnd line, will be asked for interactively):\n");
    printf("     file.mq = input .mq format VESKA analysis file\n     minf    = minimum frequency to plot\n"
           "     maxf    = maximum frequency to plot\n     dur     = duration to plot.\n");
    printf("Optional extra parameters:\n    plot-type  = choose 2D plot (2)or 3D plot (3)\n"
           "    3D-flag    = use 3D projection dots (1 or 0)\n"
           "    start-time = set start time in file for plot (secs)\n"
           "    minamp     = amplitude threshold for plot (range 0 to 32767)\n"
           "    maxamp     = maximum amplitude to plot (range 0 to 32767)\n");
}

std::string fileNameFrom(int argc, char **argv)
{
    if (argc > 1) return argv[1];
    printUsage(argv[0]);
    const std::string name = askFileName("Enter filename (press <Enter> to exit) : ");
    // Nothing to show: a script that forgot the file must not take the run for done.
    if (name.empty()) exit(1);
    return name;
}

void openTrackFile(PlotSession &tv)
{
    if (tv.path.size() < 3) failf("Impossible filename!\n");
    if (tv.path.compare(tv.path.size() - 3, 3, ".mq") != 0) failf("Error: must be a .mq format file.\n");
    // trackview's message starts with an empty line however the name came.
    tv.fd = openPlotFileOrExit(tv.path, true);
    rdat(tv.fd, tv.header, tv.path.c_str(), AnalysisKind::PartialTrack);
}

void askFrequencies(int &minf, int &maxf)
{
    for (;;) {
        prompt("\nEnter minimum and maximum frequencies to plot: ");
        const int got = parsePair(readRequiredReply(), minf, maxf);
        if (got == 2) return;
        if (got == 1) printf("Error; two values required.\n");
    }
}

void takeFrequencies(PlotSession &tv, int argc, char **argv)
{
    if (argc - 1 < 3) {
        askFrequencies(tv.minf, tv.maxf);
        return;
    }
    requireArgumentInRange("trackview", "minf", argv[2], NumberRange::Int);
    requireArgumentInRange("trackview", "maxf", argv[3], NumberRange::Int);
    if (readNumbers(argv[2], Conversion::CheckedInt, &tv.minf, 1) != 1 || tv.minf < 0) {
        printf("Invalid minumum frequency, resetting to 0\n");
        tv.minf = 0;
    }
    if (readNumbers(argv[3], Conversion::CheckedInt, &tv.maxf, 1) != 1) {
        const float rate = tv.header.sample_rate;
        tv.maxf = rate == 0 ? 22050 : clampToInt(rate / 2);
        printf("Invalid maximum frequency, using default %d\n", tv.maxf);
    }
    printf("fmin = %d, fmax = %d, ", tv.minf, tv.maxf);
    fflush(stdout);
}

void takeDuration(PlotSession &tv, int argc, char **argv)
{
    const float fileDuration = tv.header.duration;
    if (argc - 1 >= 4) {
        requireArgumentInRange("trackview", "dur", argv[4], NumberRange::Float);
        tv.plotDuration = float(leadingValue<double>(argv[4], Conversion::FiniteDouble));
        if (tv.plotDuration <= 0) {
            close(tv.fd);
            failf("Error: duration must be positive!\n");
        }
        if (!(tv.plotDuration < fileDuration)) tv.plotDuration = fileDuration;
        printf("plot dur = %f\n", double(tv.plotDuration));
        return;
    }
    for (;;) {
        printf("\nEnter duration (in sec) to plot ( %.3f max,default): ", double(fileDuration));
        fflush(stdout);
        const std::string reply = readRequiredReply();
        if (firstWord(reply).empty()) {
            tv.plotDuration = fileDuration;
            return;
        }
        float duration = 0;
        readNumbers(reply.c_str(), Conversion::FiniteFloat, &duration, 1);
        if (duration <= 0) continue;
        tv.plotDuration = duration > fileDuration ? fileDuration : duration;
        return;
    }
}

void askMaxAmplitude(PlotSession &tv)
{
    tv.maxamp = askNumberAtLeast("\nEnter max amplitude: ", 1);
    tv.maxampGiven = true;
}

void takePlotType(PlotSession &tv, int argc, char **argv)
{
    if (argc - 1 >= 5) {
        requireArgumentInRange("trackview", "plot-type", argv[5], NumberRange::Int);
        const int type = leadingValue<int>(argv[5], Conversion::CheckedInt);
        if (type != 2 && type != 3) failf("Error: bad value %d for plot-type.\n", type);
        tv.kind = type == 3 ? PlotKind::ThreeD : PlotKind::TwoD;
        return;
    }
    for (;;) {
        prompt("\n2D or 3D plot (respond '2' or '3')? ");
        const std::string word = firstWord(readRequiredReply());
        if (word.empty() || (word[0] != '2' && word[0] != '3')) continue;
        tv.kind = word[0] == '3' ? PlotKind::ThreeD : PlotKind::TwoD;
        if (tv.kind == PlotKind::ThreeD) askMaxAmplitude(tv);
        return;
    }
}

void takeOptions(PlotSession &tv, int argc, char **argv)
{
    const int count = argc - 1;
    // Text that is no number would read as 0, which each of these accepts.
    const char *names[] = {"3D-flag", "start-time", "minamp", "maxamp"};
    const int last = count == 9 ? 9 : count < 8 ? count : 8;  // maxamp counts only as the last of nine
    for (int i = 6; i <= last; ++i) {
        requireNumberArgument("trackview", names[i - 6], argv[i]);
        requireArgumentInRange("trackview", names[i - 6], argv[i], i == 6 ? NumberRange::Int : NumberRange::Float);
    }
    if (count >= 6) tv.markers = leadingValue<int>(argv[6], Conversion::CheckedInt);
    if (tv.markers != 0 && tv.markers != 1) failf("Error: bad value for 3d-flag; must be 0 or 1.\n");
    tv.frequencyTrace = tv.amplitudeTrace = tv.markers;
    if (count >= 7) tv.startTime = float(leadingValue<double>(argv[7], Conversion::FiniteDouble));
    if (tv.startTime < 0) failf("Error: start-time cannot be negative\n");
    if (count >= 8) tv.threshold = leadingValue<double>(argv[8], Conversion::FiniteDouble);
    if (tv.threshold < 0) failf("Error: minamp cannot be negative.\n");
    if (tv.threshold > kMaxAmplitude) failf("Error: minamp %.1f out of range. Maximum is 32767\n", tv.threshold);
    if (count != 9) return;
    tv.maxamp = leadingValue<double>(argv[9], Conversion::FiniteDouble);
    tv.maxampGiven = true;
    if (tv.maxamp < 0) failf("Error: maxamp cannot be negative.\n");
    if (tv.maxamp > kMaxAmplitude) failf("Error: maxamp %.1f out of range. Maximum is 32767\n", tv.maxamp);
}

void reportTempFolder()
{
    const char *folder = getenv("VESKA_TEMP");
    if (folder != nullptr && folder[0] != '\0') {
        printf("Writing eps files to %s\n", folder);
    } else {
        printf("VESKA_TEMP not defined - eps files written to current directory.\n");
    }
    fflush(stdout);
}

void placeStretch(PlotSession &tv)
{
    tv.startFrame = trackFrameAtTime(tv.startTime, tv.header);
    tv.frameCount = framesForSeconds(tv.plotDuration, tv.header.frame_period);
}

void drawPicture(PlotSession &tv, Redraw)
{
    PlotSettings s = sessionSettings(tv);
    PlotVariant variant;
    if (tv.kind == PlotKind::ThreeD) {
        variant.threshold = ThresholdRule::MagnitudeBelow;
        variant.deEmphasise = true;
        if (!tv.maxampGiven) {
            s.maxamp = largestAmplitude(tv.pager.source, tv.startFrame, tv.frameCount, s.sampleRateHz, true);
        }
    }
    drawTrackPicture(tv.pager.source, s, variant, true);
}

constexpr const char *kHelp = "**HELP**\n\n"
                              " q or x     quit and exit program\n"
                              "   2        2D plot   time, frequency\n"
                              "   3        3D plot   time, frequency, amplitude\n"
                              "   A        change display angles (3D only)\n"
                              "   a        change amplitude axis (3D only)\n"
                              "   d        choose projection trace dots (3D only)\n"
                              " v or f     change frequency scale\n"
                              " n or b     change frame axis\n"
                              "   T        change time axis\n"
                              "   t        change amplitude threshold\n"
                              "   u        update display\n"
                              "\n\nEnter choice:\n";

Redraw redrawIf(bool accepted) { return accepted ? Redraw::Picture : Redraw::None; }

Redraw plotTwoD(PlotSession &tv, const char *)
{
    tv.kind = PlotKind::TwoD;
    return Redraw::Picture;
}

Redraw plotThreeD(PlotSession &tv, const char *question)
{
    if (readNumbers(askReply(question).c_str(), Conversion::FiniteDouble, &tv.maxamp, 1) == 1) tv.maxampGiven = true;
    tv.kind = PlotKind::ThreeD;
    return Redraw::Picture;
}

Redraw changeAngles(PlotSession &tv, const char *question)
{
    parsePair(askReply(question), tv.alphaDegrees, tv.betaDegrees);
    if (tv.alphaDegrees < 0 || tv.alphaDegrees > 90)
        return refuseCommand("value for theta out of range. Must lie between 0 and 90.\n");
    if (tv.betaDegrees < 0 || tv.betaDegrees > 90)
        return refuseCommand("value for beta out of range. Must lie between 0 and 90.\n");
    return Redraw::Picture;
}

Redraw changeMaxAmplitude(PlotSession &tv, const char *question)
{
    if (readNumbers(askReply(question).c_str(), Conversion::FiniteDouble, &tv.maxamp, 1) != 1) return Redraw::None;
    tv.maxampGiven = true;
    if (tv.maxamp <= 0 || tv.maxamp > kMaxAmplitude) return refuseCommand("Error: amplitude value out of range\n");
    return Redraw::Picture;
}

Redraw changeThreshold(PlotSession &tv, const char *question)
{
    if (readNumbers(askReply(question).c_str(), Conversion::FiniteDouble, &tv.threshold, 1) != 1) return Redraw::None;
    if (tv.threshold < 0) return refuseCommand("Error: threshold cannot be negative.\n");
    return Redraw::Picture;
}

Redraw changeTimes(PlotSession &tv, const char *question)
{
    tv.timeInSeconds = true;
    if (parsePair(askReplyf(question, double(tv.header.duration)), tv.startTime, tv.plotDuration) < 2)
        return Redraw::None;
    if (tv.startTime < 0) return refuseCommand("Error; time cannot be negative.\n");
    if (tv.plotDuration <= 0 || tv.plotDuration > tv.header.duration)
        return refuseCommand("Error: duration out of range.\n");
    placeStretch(tv);
    return Redraw::Picture;
}

Redraw changeFrames(PlotSession &tv, const char *question)
{
    tv.timeInSeconds = false;
    if (parsePair(askReplyf(question, int(tv.header.frame_count)), tv.startFrame, tv.frameCount) < 2)
        return Redraw::None;
    const int64_t frames = tv.header.frame_count;
    if (tv.startFrame < 1 || tv.startFrame > frames - 1 || tv.frameCount < 1 || tv.frameCount > frames)
        return refuseCommand("Error: starting point out of range\n");
    if (tv.frameCount <= tv.startFrame) return refuseCommand("Error: end must be later than start!\n");
    return Redraw::Picture;
}

bool takeZeroOrOne(const char *question, int *value)
{
    if (readNumbers(askReply(question).c_str(), Conversion::CheckedInt, value, 1) != 1) return false;
    if (*value != 0 && *value != 1) {
        printf("Error: value must be 0 or 1.\n");
        return false;
    }
    return true;
}

Redraw changeTraces(PlotSession &tv, const char *)
{
    return redrawIf(takeZeroOrOne("enter 1 for frequency trace, 0 for no trace: ", &tv.frequencyTrace) &&
                    takeZeroOrOne("enter 1 for amplitude trace, 0 for no trace: ", &tv.amplitudeTrace));
}

Redraw changeFrequencies(PlotSession &tv, const char *question)
{
    if (parsePair(askReply(question), tv.minf, tv.maxf) < 2) return Redraw::None;
    if (tv.minf < 0 || tv.maxf < 0) return refuseCommand("Error: frequency cannot be negative.\n");
    if (tv.maxf <= tv.minf) return refuseCommand("Error: upper limit must be greater than lower limit!\n");
    return Redraw::Picture;
}

Redraw unrecognized(PlotSession &) { return refuseCommand("Unrecognized command\n"); }

constexpr PlotCommand kCommands[] = {
    {"u", nullptr, redrawPicture},
    {"2", nullptr, plotTwoD},
    {"3", "\nEnter max amplitude: ", plotThreeD},
    {"A", "enter new angles (alpha beta): ", changeAngles},
    {"a", "\nEnter new max amplitude: ", changeMaxAmplitude},
    {"t", "enter amplitude threshold: ", changeThreshold},
    {"T", "enter start time and duration (max dur = %.3f): ", changeTimes},
    {"nb", "enter start frame and no. of frames: (max = %d)", changeFrames},
    {"d", nullptr, changeTraces},
    {"vf", "enter frequency range (minf maxf): ", changeFrequencies},
    {"h", kHelp, printText},
};

constexpr PlotProgram kTrackview = {
    "Give command (h for help): ", kCommands, std::size(kCommands), "qx", unrecognized, drawPicture,
};

}  // namespace

constexpr ProgramHelp kProgramHelp = {
    "trackview",
    "2D (time and frequency) and 3D (with amplitude) pictures of a stretch of a partial-track file, as\n"
    "EPS pages handed to $VESKA_VIEWER. Missing values are asked for; then commands are typed one\n"
    "per line (h lists them, q quits).",
    "trackview note.mq 0 5000 0.5 2"};

int main(int argc, char **argv)
{
    startProgram(argc, argv, kProgramHelp, printUsage);
    printf("TRACKVIEW: display .mq format VESKA analysis files with 2D and 3D graphics.\n"
           "WIN32 port v1.0 ZEB January 2000\n\n");
    PlotSession tv;
    tv.threshold = 0.001;
    tv.path = fileNameFrom(argc, argv);
    openTrackFile(tv);
    takeFrequencies(tv, argc, argv);
    tv.pager.source = openTrackSource(tv.fd);
    takeDuration(tv, argc, argv);
    takePlotType(tv, argc, argv);
    takeOptions(tv, argc, argv);
    reportPlotHeader(tv.header, 44100, true);
    placeStretch(tv);
    reportTempFolder();
    runPlotCommands(tv, kTrackview);
    return finishPlotSession(tv);
}
