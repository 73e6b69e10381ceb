// The plotting programs' session and command loop.
#include "trackplot/plot_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "fileio/descriptor.h"
#include "trackplot/plot_geometry.h"

static const PlotCommand *findCommand(const PlotProgram &program, char key)
{
    for (size_t i = 0; i < program.commandCount; ++i) {
        if (std::strchr(program.commands[i].keys, key) != nullptr) return &program.commands[i];
    }
    return nullptr;
}

void runPlotCommands(PlotSession &session, const PlotProgram &program)
{
    Redraw what = Redraw::Picture;
    for (;;) {
        if (what != Redraw::None) program.draw(session, what);
        prompt(program.commandPrompt);
        std::string line;
        if (!readReplyLine(line)) return;
        // An empty line is no command: strchr would find the terminator in every key list.
        const char key = line.empty() ? '\0' : line[0];
        if (key != '\0' && std::strchr(program.quitKeys, key) != nullptr) return;
        const PlotCommand *command = key == '\0' ? nullptr : findCommand(program, key);
        what = command != nullptr ? command->run(session, command->text) : program.otherwise(session);
    }
}

PlotSettings sessionSettings(const PlotSession &session)
{
    const AnalysisHeader &h = session.header;
    PlotSettings s;
    s.kind = session.kind;
    s.minf = session.minf;
    s.maxf = session.maxf;
    s.firstFrame = session.startFrame;
    s.steps = session.frameCount;
    s.timeInSeconds = session.timeInSeconds;
    s.sampleRateHz = h.sample_rate;
    s.threshold = session.threshold;
    s.markers = session.markers == 1;
    s.alphaRadians = session.alphaDegrees * kDegreesToRadians;
    s.betaRadians = session.betaDegrees * kDegreesToRadians;
    s.maxamp = session.maxamp;
    s.frequencyTrace = session.frequencyTrace == 1;
    s.amplitudeTrace = session.amplitudeTrace == 1;
    s.fileName = session.path;
    s.instrument = h.instrument;
    s.baseFrequencyHz = baseFrequencyHz(h.sample_rate, h.fft_length);
    return s;
}

void startPaging(PlotSession &session, const PlotVariant &first, const PlotVariant &later)
{
    session.pager.firstVariant = first;
    session.pager.laterVariant = later;
    session.pager.baseStart = framesForSeconds(session.startTime, session.header.frame_period);
    session.frameCount = framesForSeconds(session.plotDuration, session.header.frame_period);
}

void drawPagedPicture(PlotSession &session, Redraw what)
{
    TrackPager &pager = session.pager;
    PlotSettings settings = sessionSettings(session);
    switch (what) {
    case Redraw::None: break;
    case Redraw::Picture: drawPageFrom(pager, settings, pager.baseStart); break;
    case Redraw::From: drawPageFrom(pager, settings, session.drawStart); break;
    case Redraw::Next: drawNextPage(pager, settings); break;
    }
}

std::string askReply(const char *question)
{
    prompt(question);
    std::string line;
    readReplyLine(line);
    return line;
}

Redraw askFrequencyRange(PlotSession &session, const char *question)
{
    int values[2] = {session.minf, session.maxf};
    parseInts(askReply(question), values, 2);
    if (values[0] == values[1]) {
        std::printf("Error: upper limit must be greater than lower limit!\n");
        return Redraw::None;
    }
    session.minf = values[0];
    session.maxf = values[1];
    return Redraw::Picture;
}

Redraw askPageFrames(PlotSession &session, const char *question)
{
    session.timeInSeconds = false;
    int values[2] = {session.pager.currentStart, session.frameCount};
    parseInts(askReply(question), values, 2);
    session.frameCount = values[1];
    session.drawStart = values[0];
    return Redraw::From;
}

Redraw askPageTimes(PlotSession &session, const char *question)
{
    session.timeInSeconds = true;
    float values[2] = {session.startTime, session.plotDuration};
    parseFloats(askReply(question), values, 2);
    session.startTime = values[0];
    session.plotDuration = values[1];
    const float period = session.header.frame_period;
    session.frameCount = framesForSeconds(session.plotDuration, period);
    session.drawStart = framesForSeconds(session.startTime, period);
    return Redraw::From;
}

Redraw askThreshold(PlotSession &session, const char *question)
{
    parseDoubles(askReply(question), &session.threshold, 1);
    return Redraw::Picture;
}

Redraw askSingleThreshold(PlotSession &session, const char *question)
{
    float threshold = float(session.threshold);
    parseFloats(askReply(question), &threshold, 1);
    session.threshold = threshold;
    return Redraw::Picture;
}

Redraw askMarkers(PlotSession &session, const char *question)
{
    parseInts(askReply(question), &session.markers, 1);
    return Redraw::Picture;
}

Redraw redrawPicture(PlotSession &, const char *) { return Redraw::Picture; }

Redraw printText(PlotSession &, const char *text)
{
    std::fputs(text, stdout);
    return Redraw::None;
}

Redraw nextPage(PlotSession &) { return Redraw::Next; }

double askNumberAtLeast(const char *question, double least)
{
    double value = 0;
    do {
        prompt(question);
        value = 0;
        parseDoubles(readRequiredReply(), &value, 1);
    } while (value < least);
    return value;
}

float askPositiveDuration(const char *questionFormat, float fileDuration)
{
    float duration = 0;
    do {
        std::printf(questionFormat, double(fileDuration));
        std::fflush(stdout);
        duration = 0;
        parseFloats(readRequiredReply(), &duration, 1);
    } while (duration <= 0);
    return duration > fileDuration ? fileDuration : duration;
}

int openPlotFileOrExit(const std::string &path, bool nameWasTyped)
{
    const int fd = openInputFile(path.c_str());
    if (fd < 0) {
        std::printf(nameWasTyped ? "\ncan't open file %s\n\n" : "can't open file %s\n\n", path.c_str());
        std::fflush(stdout);
        std::exit(1);
    }
    return fd;
}
