// trackview: plots a partial-track file in 2D or 3D, one EPS page per picture, from a command loop.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/program.h"
#include "analysis/header.h"
#include "fileio/descriptor.h"
#include "graphics/graphics.h"
#include "base/errors.h"
#include "trackplot/console_reply.h"
#include "trackplot/header_report.h"
#include "trackplot/track_picture.h"

namespace {

constexpr double kMaxAmplitude = 32767;

struct Trackview {
    std::string path;
    int fd = -1;
    AnalysisHeader header;
    TrackSource source;
    int minf = 0, maxf = 0;
    float plotDuration = 0;
    PlotKind kind = PlotKind::TwoD;
    int flag3d = 0;
    float startTime = 0;
    double minamp = 0.001;
    double maxamp = 0;
    bool maxampGiven = false;  // else the 3D picture scales to its largest amplitude
    double alphaDegrees = 60, betaDegrees = 10;
    int frequencyTrace = 0, amplitudeTrace = 0;
    bool timeInSeconds = true;
    int startFrame = 0, frameCount = 0;
};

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
    prompt("Enter filename (press <Enter> to exit) : ");
    std::string line;
    readReplyLine(line);
    const std::string name = firstWord(line);
    if (name.empty()) exit(0);
    return name;
}

void openTrackFile(Trackview &tv)
{
    if (tv.path.size() < 3) failf("Impossible filename!\n");
    if (tv.path.compare(tv.path.size() - 3, 3, ".mq") != 0) failf("Error: must be a .mq format file.\n");
    tv.fd = openInputFile(tv.path.c_str());
    if (tv.fd < 0) failf("\ncan't open file %s\n\n", tv.path.c_str());
    rdat(tv.fd, tv.header);
}

void askFrequencies(int &minf, int &maxf)
{
    for (;;) {
        prompt("\nEnter minimum and maximum frequencies to plot: ");
        int values[2] = {minf, maxf};
        const int got = parseInts(readRequiredReply(), values, 2);
        minf = values[0];
        maxf = values[1];
        if (got == 2) return;
        if (got == 1) printf("Error; two values required.\n");
    }
}

void takeFrequencies(Trackview &tv, int argc, char **argv)
{
    if (argc - 1 < 3) {
        askFrequencies(tv.minf, tv.maxf);
        return;
    }
    if (parseInts(argv[2], &tv.minf, 1) != 1 || tv.minf < 0) {
        printf("Invalid minumum frequency, resetting to 0\n");
        tv.minf = 0;
    }
    if (parseInts(argv[3], &tv.maxf, 1) != 1) {
        const float rate = tv.header.sample_rate;
        tv.maxf = rate == 0 ? 22050 : clampToInt(rate / 2);
        printf("Invalid maximum frequency, using default %d\n", tv.maxf);
    }
    printf("fmin = %d, fmax = %d, ", tv.minf, tv.maxf);
    fflush(stdout);
}

void takeDuration(Trackview &tv, int argc, char **argv)
{
    const float fileDuration = tv.header.duration;
    if (argc - 1 >= 4) {
        tv.plotDuration = float(leadingDouble(argv[4]));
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
        parseFloats(reply, &duration, 1);
        if (duration <= 0) continue;
        tv.plotDuration = duration > fileDuration ? fileDuration : duration;
        return;
    }
}

void askMaxAmplitude(Trackview &tv)
{
    tv.maxamp = askNumberAtLeast("\nEnter max amplitude: ", 1);
    tv.maxampGiven = true;
}

void takePlotType(Trackview &tv, int argc, char **argv)
{
    if (argc - 1 >= 5) {
        const int type = leadingInt(argv[5]);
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

void takeOptions(Trackview &tv, int argc, char **argv)
{
    const int count = argc - 1;
    if (count >= 6) tv.flag3d = leadingInt(argv[6]);
    if (tv.flag3d != 0 && tv.flag3d != 1) failf("Error: bad value for 3d-flag; must be 0 or 1.\n");
    tv.frequencyTrace = tv.amplitudeTrace = tv.flag3d;
    if (count >= 7) tv.startTime = float(leadingDouble(argv[7]));
    if (tv.startTime < 0) failf("Error: start-time cannot be negative\n");
    if (count >= 8) tv.minamp = leadingDouble(argv[8]);
    if (tv.minamp < 0) failf("Error: minamp cannot be negative.\n");
    if (tv.minamp > kMaxAmplitude) failf("Error: minamp %.1f out of range. Maximum is 32767\n", tv.minamp);
    if (count != 9) return;
    tv.maxamp = leadingDouble(argv[9]);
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

void placeStretch(Trackview &tv)
{
    tv.startFrame = framesForSeconds(tv.startTime, tv.header.frame_period);
    tv.frameCount = framesForSeconds(tv.plotDuration, tv.header.frame_period);
}

void drawPicture(Trackview &tv)
{
    PlotSettings s;
    s.kind = tv.kind;
    s.minf = tv.minf;
    s.maxf = tv.maxf;
    s.firstFrame = tv.startFrame;
    s.steps = tv.frameCount;
    s.timeInSeconds = tv.timeInSeconds;
    s.sampleRateHz = tv.header.sample_rate;
    s.threshold = tv.minamp;
    s.markers = tv.flag3d == 1;
    s.alphaRadians = tv.alphaDegrees * kDegreesToRadians;
    s.betaRadians = tv.betaDegrees * kDegreesToRadians;
    s.maxamp = tv.maxamp;
    s.frequencyTrace = tv.frequencyTrace == 1;
    s.amplitudeTrace = tv.amplitudeTrace == 1;
    s.fileName = tv.path;
    s.instrument = tv.header.instrument;
    s.baseFrequencyHz = baseFrequencyHz(tv.header.sample_rate, tv.header.fft_length);
    PlotVariant variant;
    if (tv.kind == PlotKind::ThreeD) {
        variant.threshold = ThresholdRule::MagnitudeBelow;
        variant.deEmphasise = true;
        if (!tv.maxampGiven) {
            s.maxamp = largestAmplitude(tv.source, tv.startFrame, tv.frameCount, s.sampleRateHz, true);
        }
    }
    drawTrackPicture(tv.source, s, variant, true);
}

void printHelp()
{
    printf("**HELP**\n\n");
    printf(" q or x     quit and exit program\n");
    printf("   2        2D plot   time, frequency\n");
    printf("   3        3D plot   time, frequency, amplitude\n");
    printf("   A        change display angles (3D only)\n");
    printf("   a        change amplitude axis (3D only)\n");
    printf("   d        choose projection trace dots (3D only)\n");
    printf(" v or f     change frequency scale\n");
    printf(" n or b     change frame axis\n");
    printf("   T        change time axis\n");
    printf("   t        change amplitude threshold\n");
    printf("   u        update display\n");
    printf("\n\nEnter choice:\n");
}

// A reply to a command's question; the end of input reads as an empty reply.
std::string reply(const char *question)
{
    prompt(question);
    std::string line;
    readReplyLine(line);
    return line;
}

bool changeAngles(Trackview &tv)
{
    double angles[2] = {tv.alphaDegrees, tv.betaDegrees};
    parseDoubles(reply("enter new angles (alpha beta): "), angles, 2);
    tv.alphaDegrees = angles[0];
    tv.betaDegrees = angles[1];
    if (tv.alphaDegrees < 0 || tv.alphaDegrees > 90) {
        printf("value for theta out of range. Must lie between 0 and 90.\n");
        return false;
    }
    if (tv.betaDegrees < 0 || tv.betaDegrees > 90) {
        printf("value for beta out of range. Must lie between 0 and 90.\n");
        return false;
    }
    return true;
}

bool changeMaxAmplitude(Trackview &tv)
{
    if (parseDoubles(reply("\nEnter new max amplitude: "), &tv.maxamp, 1) != 1) return false;
    tv.maxampGiven = true;
    if (tv.maxamp <= 0 || tv.maxamp > kMaxAmplitude) {
        printf("Error: amplitude value out of range\n");
        return false;
    }
    return true;
}

bool changeThreshold(Trackview &tv)
{
    if (parseDoubles(reply("enter amplitude threshold: "), &tv.minamp, 1) != 1) return false;
    if (tv.minamp < 0) {
        printf("Error: threshold cannot be negative.\n");
        return false;
    }
    return true;
}

bool changeTimes(Trackview &tv)
{
    tv.timeInSeconds = true;
    printf("enter start time and duration (max dur = %.3f): ", double(tv.header.duration));
    fflush(stdout);
    std::string line;
    readReplyLine(line);
    float values[2] = {tv.startTime, tv.plotDuration};
    const int got = parseFloats(line, values, 2);
    tv.startTime = values[0];
    tv.plotDuration = values[1];
    if (got < 2) return false;
    if (tv.startTime < 0) {
        printf("Error; time cannot be negative.\n");
        return false;
    }
    if (tv.plotDuration <= 0 || tv.plotDuration > tv.header.duration) {
        printf("Error: duration out of range.\n");
        return false;
    }
    placeStretch(tv);
    return true;
}

bool changeFrames(Trackview &tv)
{
    tv.timeInSeconds = false;
    printf("enter start frame and no. of frames: (max = %d)", int(tv.header.frame_count));
    fflush(stdout);
    std::string line;
    readReplyLine(line);
    int values[2] = {tv.startFrame, tv.frameCount};
    const int got = parseInts(line, values, 2);
    tv.startFrame = values[0];
    tv.frameCount = values[1];
    if (got < 2) return false;
    const int64_t frames = tv.header.frame_count;
    if (tv.startFrame < 1 || tv.startFrame > frames - 1 || tv.frameCount < 1 || tv.frameCount > frames) {
        printf("Error: starting point out of range\n");
        return false;
    }
    if (tv.frameCount <= tv.startFrame) {
        printf("Error: end must be later than start!\n");
        return false;
    }
    return true;
}

bool takeZeroOrOne(const char *question, int *value)
{
    if (parseInts(reply(question), value, 1) != 1) return false;
    if (*value != 0 && *value != 1) {
        printf("Error: value must be 0 or 1.\n");
        return false;
    }
    return true;
}

bool changeTraces(Trackview &tv)
{
    return takeZeroOrOne("enter 1 for frequency trace, 0 for no trace: ", &tv.frequencyTrace) &&
           takeZeroOrOne("enter 1 for amplitude trace, 0 for no trace: ", &tv.amplitudeTrace);
}

bool changeFrequencies(Trackview &tv)
{
    int values[2] = {tv.minf, tv.maxf};
    const int got = parseInts(reply("enter frequency range (minf maxf): "), values, 2);
    tv.minf = values[0];
    tv.maxf = values[1];
    if (got < 2) return false;
    if (tv.minf < 0 || tv.maxf < 0) {
        printf("Error: frequency cannot be negative.\n");
        return false;
    }
    if (tv.maxf <= tv.minf) {
        printf("Error: upper limit must be greater than lower limit!\n");
        return false;
    }
    return true;
}

// Returns false when the loop should end; *redraw tells whether a new picture is due.
bool runCommand(Trackview &tv, const std::string &line, bool *redraw)
{
    *redraw = false;
    switch (line.empty() ? '\0' : line[0]) {
    case 'u': *redraw = true; break;
    case '2':
        tv.kind = PlotKind::TwoD;
        *redraw = true;
        break;
    case '3':
        if (parseDoubles(reply("\nEnter max amplitude: "), &tv.maxamp, 1) == 1) tv.maxampGiven = true;
        tv.kind = PlotKind::ThreeD;
        *redraw = true;
        break;
    case 'A': *redraw = changeAngles(tv); break;
    case 'a': *redraw = changeMaxAmplitude(tv); break;
    case 't': *redraw = changeThreshold(tv); break;
    case 'T': *redraw = changeTimes(tv); break;
    case 'n':
    case 'b': *redraw = changeFrames(tv); break;
    case 'd': *redraw = changeTraces(tv); break;
    case 'v':
    case 'f': *redraw = changeFrequencies(tv); break;
    case 'h': printHelp(); break;
    case 'q':
    case 'x': return false;
    default: printf("Unrecognized command\n"); break;
    }
    return true;
}

void runCommandLoop(Trackview &tv)
{
    bool redraw = true;
    for (;;) {
        if (redraw) drawPicture(tv);
        prompt("Give command (h for help): ");
        std::string line;
        if (!readReplyLine(line)) break;
        if (!runCommand(tv, line, &redraw)) break;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    startProgram(argc, argv, "trackview", printUsage);
    printf("TRACKVIEW: display .mq format VESKA analysis files with 2D and 3D graphics.\n"
           "WIN32 port v1.0 ZEB January 2000\n\n");
    Trackview tv;
    tv.path = fileNameFrom(argc, argv);
    openTrackFile(tv);
    takeFrequencies(tv, argc, argv);
    tv.source = openTrackSource(tv.fd);
    takeDuration(tv, argc, argv);
    takePlotType(tv, argc, argv);
    takeOptions(tv, argc, argv);
    reportPlotHeader(tv.header, 44100, true);
    placeStretch(tv);
    reportTempFolder();
    runCommandLoop(tv);
    g_temp_notice();
    close(tv.fd);
    return 0;
}
