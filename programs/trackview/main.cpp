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

// Upper limit for minamp, maxamp and the a command. The messages and the usage text spell out
// 32767 themselves and must be changed along with it.
constexpr double kMaxAmplitude = 32767;

// Serves two callers: startProgram receives it as the usage function, and fileNameFrom prints it
// before asking for a name.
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

// Returns the name as given or typed; openTrackFile judges whether it can be a track file.
std::string fileNameFrom(int argc, char **argv)
{
    if (argc > 1) return argv[1];
    printUsage(argv[0]);
    const std::string name = askFileName("Enter filename (press <Enter> to exit) : ");
    // Nothing to show: a script that forgot the file must not take the run for done.
    if (name.empty()) exit(1);
    return name;
}

void openTrackFile(PlotSession &session)
{
    // The length test must come first: for a shorter name size() - 3 would wrap round and compare
    // would throw. The comparison minds case, so "note.MQ" is refused.
    if (session.path.size() < 3) failf("Impossible filename!\n");
    if (session.path.compare(session.path.size() - 3, 3, ".mq") != 0) failf("Error: must be a .mq format file.\n");
    // trackview's message starts with an empty line however the name came.
    session.fd = openPlotFileOrExit(session.path, true);
    // Fills session.header, from which the later steps take the sample rate, duration, frame
    // period and frame count.
    rdat(session.fd, session.header, session.path.c_str(), AnalysisKind::PartialTrack);
}

// Repeats until one reply holds both numbers. One number brings a message; none just brings the
// question again.
void askFrequencies(int &minf, int &maxf)
{
    for (;;) {
        prompt("\nEnter minimum and maximum frequencies to plot: ");
        const int got = parsePair(readRequiredReply(), minf, maxf);
        if (got == 2) return;
        if (got == 1) printf("Error; two values required.\n");
    }
}

void takeFrequencies(PlotSession &session, int argc, char **argv)
{
    // Both limits must be on the command line to count. With minf alone, argc - 1 is 2 and both
    // are asked for.
    if (argc - 1 < 3) {
        askFrequencies(session.minf, session.maxf);
        return;
    }
    // A number outside the int range is refused here, while text that yields no number is let
    // through to the replacements below, which print a notice and go on.
    requireArgumentInRange("trackview", "minf", argv[2], NumberRange::Int);
    requireArgumentInRange("trackview", "maxf", argv[3], NumberRange::Int);
    if (readNumbers(argv[2], Conversion::CheckedInt, &session.minf, 1) != 1 || session.minf < 0) {
        printf("Invalid minumum frequency, resetting to 0\n");
        session.minf = 0;
    }
    if (readNumbers(argv[3], Conversion::CheckedInt, &session.maxf, 1) != 1) {
        const float rate = session.header.sample_rate;
        // Half the sample rate is the highest frequency the sound can hold: 48000 gives 24000. A
        // header with rate 0 gives 22050 instead.
        session.maxf = rate == 0 ? 22050 : clampToInt(rate / 2);
        printf("Invalid maximum frequency, using default %d\n", session.maxf);
    }
    printf("fmin = %d, fmax = %d, ", session.minf, session.maxf);
    // The line printed above has no newline yet, so it is flushed to be seen at once; a duration
    // from the command line continues it.
    fflush(stdout);
}

// Leaves plotDuration positive and no longer than the file, from the fourth argument or by asking.
// It needs the header, so it runs after openTrackFile.
void takeDuration(PlotSession &session, int argc, char **argv)
{
    const float fileDuration = session.header.duration;
    if (argc - 1 >= 4) {
        requireArgumentInRange("trackview", "dur", argv[4], NumberRange::Float);
        session.plotDuration = float(leadingValue<double>(argv[4], Conversion::FiniteDouble));
        if (session.plotDuration <= 0) {
            // This error ends the run from inside the function, so the descriptor is closed first.
            close(session.fd);
            failf("Error: duration must be positive!\n");
        }
        // The negated comparison sends a NaN to the whole file too. With a file of 2.5 s, 9
        // becomes 2.5.
        if (!(session.plotDuration < fileDuration)) session.plotDuration = fileDuration;
        printf("plot dur = %f\n", double(session.plotDuration));
        return;
    }
    for (;;) {
        printf("\nEnter duration (in sec) to plot ( %.3f max,default): ", double(fileDuration));
        fflush(stdout);
        const std::string reply = readRequiredReply();
        // A reply without a word takes the default named in the question, the whole file.
        if (firstWord(reply).empty()) {
            session.plotDuration = fileDuration;
            return;
        }
        // Starts at 0 in every round, so a reply without a number fails the test below and the
        // question is put again, just as for 0 or a negative duration.
        float duration = 0;
        readNumbers(reply.c_str(), Conversion::FiniteFloat, &duration, 1);
        if (duration <= 0) continue;
        session.plotDuration = duration > fileDuration ? fileDuration : duration;
        return;
    }
}

// maxampGiven keeps drawPicture from replacing this value with the largest amplitude it finds.
void askMaxAmplitude(PlotSession &session)
{
    session.maxamp = askNumberAtLeast("\nEnter max amplitude: ", 1);
    session.maxampGiven = true;
}

// The two ways differ for 3D: the prompt goes on to ask for the maximum amplitude, while the fifth
// argument does not. In the second case, unless maxamp follows as the ninth argument, drawPicture
// finds the scale itself.
void takePlotType(PlotSession &session, int argc, char **argv)
{
    if (argc - 1 >= 5) {
        requireArgumentInRange("trackview", "plot-type", argv[5], NumberRange::Int);
        const int type = leadingValue<int>(argv[5], Conversion::CheckedInt);
        if (type != 2 && type != 3) failf("Error: bad value %d for plot-type.\n", type);
        session.kind = type == 3 ? PlotKind::ThreeD : PlotKind::TwoD;
        return;
    }
    for (;;) {
        prompt("\n2D or 3D plot (respond '2' or '3')? ");
        const std::string word = firstWord(readRequiredReply());
        // Only the first character decides, so "3D" is taken as 3 and an empty reply asks again.
        if (word.empty() || (word[0] != '2' && word[0] != '3')) continue;
        session.kind = word[0] == '3' ? PlotKind::ThreeD : PlotKind::TwoD;
        if (session.kind == PlotKind::ThreeD) askMaxAmplitude(session);
        return;
    }
}

// Settles the optional arguments 6 to 9. All those present are checked as numbers before any is
// stored; the limits of each value are tested afterwards, as it is stored.
void takeOptions(PlotSession &session, int argc, char **argv)
{
    const int count = argc - 1;
    // Text that is no number would read as 0, which each of these accepts.
    const char *names[] = {"3D-flag", "start-time", "minamp", "maxamp"};
    // With ten arguments last is 8, and the test for exactly nine further down returns early, so
    // the ninth is neither checked nor used.
    const int last = count == 9 ? 9 : count < 8 ? count : 8;  // maxamp counts only as the last of nine
    for (int i = 6; i <= last; ++i) {
        // Argument i belongs to names[i - 6]: 6 is the 3D flag and 9 is maxamp. The flag is
        // checked as an int, the others as floats, to suit the conversions below.
        requireNumberArgument("trackview", names[i - 6], argv[i]);
        requireArgumentInRange("trackview", names[i - 6], argv[i], i == 6 ? NumberRange::Int : NumberRange::Float);
    }
    if (count >= 6) session.markers = leadingValue<int>(argv[6], Conversion::CheckedInt);
    if (session.markers != 0 && session.markers != 1) failf("Error: bad value for 3d-flag; must be 0 or 1.\n");
    // One flag sets the markers and both traces; the d command can later change the traces
    // separately.
    session.frequencyTrace = session.amplitudeTrace = session.markers;
    if (count >= 7) session.startTime = float(leadingValue<double>(argv[7], Conversion::FiniteDouble));
    // The frames an analysis from the first sample puts before the usual first frame stand at
    // negative times, and may be shown from there.
    if (session.startTime < listingStartTime(session.header, 0)) failf("Error: start-time cannot be negative\n");
    // Without this argument the threshold keeps the 0.001 set in main. Both 0 and 32767 are
    // accepted.
    if (count >= 8) session.threshold = leadingValue<double>(argv[8], Conversion::FiniteDouble);
    if (session.threshold < 0) failf("Error: minamp cannot be negative.\n");
    if (session.threshold > kMaxAmplitude)
        failf("Error: minamp %.1f out of range. Maximum is 32767\n", session.threshold);
    // maxampGiven stays as takePlotType left it when no maxamp is taken here.
    if (count != 9) return;
    session.maxamp = leadingValue<double>(argv[9], Conversion::FiniteDouble);
    session.maxampGiven = true;
    if (session.maxamp < 0) failf("Error: maxamp cannot be negative.\n");
    if (session.maxamp > kMaxAmplitude) failf("Error: maxamp %.1f out of range. Maximum is 32767\n", session.maxamp);
}

// Only reports where the pages go and changes nothing. A variable that is set but empty is
// reported like one that is not defined.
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

// Turns the start time and duration in seconds into the frame numbers that drawing works with. It
// must run again whenever those seconds change, as in changeTimes; changeFrames sets the frames
// directly and does not need it.
void placeStretch(PlotSession &session)
{
    session.startFrame = trackFrameAtTime(session.startTime, session.header);
    session.frameCount = framesForSeconds(session.plotDuration, session.header.frame_period);
}

// Draws the current stretch from the session. The second parameter is unnamed because the reason
// for the redraw makes no difference here. A 2D picture uses the variant's default values.
void drawPicture(PlotSession &session, Redraw)
{
    PlotSettings s = sessionSettings(session);
    PlotVariant variant;
    if (session.kind == PlotKind::ThreeD) {
        variant.threshold = ThresholdRule::MagnitudeBelow;
        variant.deEmphasise = true;
        // The scale found goes into the local settings and not into the session, so the next
        // picture measures its own stretch again. That goes on until the user gives a maximum,
        // which sets maxampGiven.
        if (!session.maxampGiven) {
            s.maxamp =
                largestAmplitude(session.pager.source, session.startFrame, session.frameCount, s.sampleRateHz, true);
            // The search has read through the source, so the source is checked before its result
            // is used for drawing.
            trackSourceOrExit(session.pager.source);
        }
    }
    drawTrackPicture(session.page, session.pager.source, s, variant, true);
    // Drawing reads the source and writes the page, so both are checked afterwards.
    trackSourceOrExit(session.pager.source);
    pageOrExit(session.page);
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

// Leaves the maximum amplitude and its flag alone, so a return to 3D finds them as they were.
Redraw plotTwoD(PlotSession &session, const char *)
{
    session.kind = PlotKind::TwoD;
    return Redraw::Picture;
}

// Switches to 3D even when the reply holds no number. The scale then stays as before: the value
// given earlier or, without one, the largest amplitude of the stretch.
Redraw plotThreeD(PlotSession &session, const char *question)
{
    if (readNumbers(askReply(question).c_str(), Conversion::FiniteDouble, &session.maxamp, 1) == 1)
        session.maxampGiven = true;
    session.kind = PlotKind::ThreeD;
    return Redraw::Picture;
}

// Both ends of 0 to 90 are accepted. The first angle is tested first, so when both are out of
// range only its message appears.
Redraw changeAngles(PlotSession &session, const char *question)
{
    parsePair(askReply(question), session.alphaDegrees, session.betaDegrees);
    if (session.alphaDegrees < 0 || session.alphaDegrees > 90)
        return refuseCommand("value for theta out of range. Must lie between 0 and 90.\n");
    if (session.betaDegrees < 0 || session.betaDegrees > 90)
        return refuseCommand("value for beta out of range. Must lie between 0 and 90.\n");
    return Redraw::Picture;
}

// A reply without a number draws nothing and leaves an automatic scale automatic. Zero is refused,
// 32767 is accepted.
Redraw changeMaxAmplitude(PlotSession &session, const char *question)
{
    if (readNumbers(askReply(question).c_str(), Conversion::FiniteDouble, &session.maxamp, 1) != 1)
        return Redraw::None;
    session.maxampGiven = true;
    if (session.maxamp <= 0 || session.maxamp > kMaxAmplitude)
        return refuseCommand("Error: amplitude value out of range\n");
    return Redraw::Picture;
}

// Zero is allowed; a reply without a number keeps the old threshold and picture.
Redraw changeThreshold(PlotSession &session, const char *question)
{
    if (readNumbers(askReply(question).c_str(), Conversion::FiniteDouble, &session.threshold, 1) != 1)
        return Redraw::None;
    if (session.threshold < 0) return refuseCommand("Error: threshold cannot be negative.\n");
    return Redraw::Picture;
}

Redraw changeTimes(PlotSession &session, const char *question)
{
    session.timeInSeconds = true;
    // The question is itself a format with a %.3f for the longest duration, hence askReplyf. Both
    // values are required; with fewer no picture is drawn.
    if (parsePair(askReplyf(question, double(session.header.duration)), session.startTime, session.plotDuration) < 2)
        return Redraw::None;
    // The limit is the time of the first frame, which can lie before 0, so a negative start is not
    // refused as such. takeOptions applies the same limit.
    if (session.startTime < listingStartTime(session.header, 0)) return refuseCommand("Error; time cannot be negative.\n");
    if (session.plotDuration <= 0 || session.plotDuration > session.header.duration)
        return refuseCommand("Error: duration out of range.\n");
    // The command has changed only seconds; without this step the picture would show the old
    // frames.
    placeStretch(session);
    return Redraw::Picture;
}

Redraw changeFrames(PlotSession &session, const char *question)
{
    session.timeInSeconds = false;
    // The %d in the question takes an int, so the frame count is converted before it goes through
    // the variable arguments.
    if (parsePair(askReplyf(question, int(session.header.frame_count)), session.startFrame, session.frameCount) < 2)
        return Redraw::None;
    const int64_t frames = session.header.frame_count;
    // With 100 frames the start may be 1 to 99 and the second number 1 to 100.
    if (session.startFrame < 1 || session.startFrame > frames - 1 || session.frameCount < 1 ||
        session.frameCount > frames)
        return refuseCommand("Error: starting point out of range\n");
    if (session.frameCount <= session.startFrame) return refuseCommand("Error: end must be later than start!\n");
    return Redraw::Picture;
}

// False means that no usable answer came. A reply without a number is dropped silently, and a
// number other than 0 or 1 gets a message.
bool takeZeroOrOne(const char *question, int *value)
{
    if (readNumbers(askReply(question).c_str(), Conversion::CheckedInt, value, 1) != 1) return false;
    if (*value != 0 && *value != 1) {
        printf("Error: value must be 0 or 1.\n");
        return false;
    }
    return true;
}

Redraw changeTraces(PlotSession &session, const char *)
{
    // The && stops at the first answer refused: the second question is then not asked and nothing
    // is drawn.
    return redrawIf(takeZeroOrOne("enter 1 for frequency trace, 0 for no trace: ", &session.frequencyTrace) &&
                    takeZeroOrOne("enter 1 for amplitude trace, 0 for no trace: ", &session.amplitudeTrace));
}

// The lower limit may be 0, but the upper one must be greater than it: "0 5000" passes and "500
// 500" is refused.
Redraw changeFrequencies(PlotSession &session, const char *question)
{
    if (parsePair(askReply(question), session.minf, session.maxf) < 2) return Redraw::None;
    if (session.minf < 0 || session.maxf < 0) return refuseCommand("Error: frequency cannot be negative.\n");
    if (session.maxf <= session.minf) return refuseCommand("Error: upper limit must be greater than lower limit!\n");
    return Redraw::Picture;
}

Redraw unrecognized(PlotSession &) { return refuseCommand("Unrecognized command\n"); }

// Case matters in the letters: a and A, and t and T, are different commands. The questions of T
// and nb are formats, whose %.3f and %d must match what changeTimes and changeFrames pass.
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

// Either letter of "qx" quits. unrecognized takes the place that holds nextPage in trackscape.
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

// The order matters: the header must be read before the frequencies and duration are settled, the
// plot type comes before the options that follow it on the command line, and placeStretch needs
// both the duration and the start time. After that the command loop redraws from the session until
// the user quits.
int main(int argc, char **argv)
{
    startProgram(argc, argv, kProgramHelp, printUsage);
    printf("TRACKVIEW: display .mq format VESKA analysis files with 2D and 3D graphics.\n"
           "WIN32 port v1.0 ZEB January 2000\n\n");
    PlotSession session;
    // Set before takeOptions, which replaces it when minamp is given.
    session.threshold = 0.001;
    session.path = fileNameFrom(argc, argv);
    openTrackFile(session);
    takeFrequencies(session, argc, argv);
    // Opened on the descriptor through which openTrackFile has already read the header.
    session.pager.source = openTrackSource(session.fd);
    trackSourceOrExit(session.pager.source);
    takeDuration(session, argc, argv);
    takePlotType(session, argc, argv);
    takeOptions(session, argc, argv);
    reportPlotHeader(session.header, 44100, true);
    placeStretch(session);
    reportTempFolder();
    runPlotCommands(session, kTrackview);
    return finishPlotSession(session);
}
