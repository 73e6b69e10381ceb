// SPDX-License-Identifier: GPL-3.0-or-later
// The plotting programs' session and command loop.
#include "trackplot/plot_session.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "analysis/track_time.h"
#include "base/errors.h"
#include "console/console.h"
#include "fileio/descriptor.h"
#include "graphics/graphics.h"
#include "trackplot/plot_geometry.h"

namespace veska {

// Runs the interactive side of a plotting program: draw, prompt, look up the first character of
// the reply in the program's table, run that command, and let its Redraw result choose the next
// drawing. The commands write parsed answers into the PlotSession, and sessionSettings turns that
// into fresh PlotSettings when a picture is drawn. Paging programs must call readPlotFile before
// startPaging, because times become frames through the file's header.
static const PlotCommand *findCommand(const PlotProgram &program, char key)
{
    for (size_t i = 0; i < program.commandCount; ++i) {
        // The first entry holding the key wins, so table order decides when two entries share one.
        if (std::strchr(program.commands[i].keys, key) != nullptr) return &program.commands[i];
    }
    return nullptr;
}

void runPlotCommands(PlotSession &session, const PlotProgram &program)
{
    Redraw what = Redraw::Picture;
    for (;;) {
        // Drawing comes before the prompt, so the first pass makes the opening picture without a
        // command.
        if (what != Redraw::None) program.draw(session, what);
        prompt(program.commandPrompt);
        std::string line;
        if (!readReplyLine(line)) return;
        // An empty line is no command: strchr would find the terminator in every key list.
        const char key = line.empty() ? '\0' : line[0];
        // Quit keys are tested before the table, so a key listed in both quits.
        if (key != '\0' && std::strchr(program.quitKeys, key) != nullptr) return;
        const PlotCommand *command = key == '\0' ? nullptr : findCommand(program, key);
        what = command != nullptr ? command->run(session, command->text) : program.otherwise(session);
    }
}

int finishPlotSession(PlotSession &session)
{
    g_temp_notice();
    ::close(session.fd);
    return 0;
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
    // Just the value 1 turns the markers on; 2 or -1 counts as off. The two traces below follow
    // the same rule.
    s.markers = session.markers == 1;
    // The session keeps degrees, the projection needs radians: 60 degrees become about 1.047.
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

bool takeFrequencyRange(PlotSession &session, int argc, char **argv)
{
    // argc counts the program name too, so both limits are present from an argc of 4 on.
    if (argc - 1 < 3) {
        parsePair(askReply("\nEnter min and max frequencies to plot: "), session.minf, session.maxf);
        return false;
    }
    session.minf = leadingValue<int>(argv[2], Conversion::CheckedInt);
    session.maxf = leadingValue<int>(argv[3], Conversion::CheckedInt);
    return true;
}

void readPlotFile(PlotSession &session)
{
    rdat(session.fd, session.header, session.path.c_str(), AnalysisKind::PartialTrack);
    // The source takes the descriptor's current offset as the start of the frames, so the header
    // has to be read first.
    session.pager.source = openTrackSource(session.fd);
    // Opening the source just records a failure; this call is what ends the run on it.
    trackSourceOrExit(session.pager.source);
}

void startPaging(PlotSession &session, const PlotVariant &first, const PlotVariant &later)
{
    session.pager.firstVariant = first;
    session.pager.laterVariant = later;
    // The start time and duration must be in the session by now; changing them later does not move
    // baseStart.
    session.pager.baseStart = trackFrameAtTime(session.startTime, session.header);
    session.frameCount = framesForSeconds(session.plotDuration, session.header.frame_period);
}

void drawPagedPicture(PlotSession &session, Redraw what)
{
    TrackPager &pager = session.pager;
    // Built anew for each picture, so a command needs to change just the session. The firstFrame
    // set here is replaced by the pager.
    PlotSettings settings = sessionSettings(session);
    switch (what) {
    case Redraw::None: break;
    case Redraw::Picture: drawPageFrom(session.page, pager, settings, pager.baseStart); break;
    case Redraw::From: drawPageFrom(session.page, pager, settings, session.drawStart); break;
    case Redraw::Next: drawNextPage(session.page, pager, settings); break;
    }
}

std::string askReply(const char *question)
{
    prompt(question);
    std::string line;
    readReplyLine(line);
    return line;
}

std::string askReplyf(const char *questionForm, ...)
{
    va_list values;
    va_start(values, questionForm);
    std::vprintf(questionForm, values);
    va_end(values);
    // The question may end without a newline, and buffered output would then not show before the
    // program waits for the reply.
    std::fflush(stdout);
    std::string line;
    readReplyLine(line);
    return line;
}

std::string askFileName(const char *question) { return firstWord(askReply(question)); }

template <class T>
static int parsePairWith(Conversion conversion, const std::string &text, T &first, T &second)
{
    // Both slots start with the old values and are written back whatever was read: with 100 and
    // 5000, the reply "200" gives 200 and 5000.
    T values[2] = {first, second};
    const int got = readNumbers(text.c_str(), conversion, values, 2);
    first = values[0];
    second = values[1];
    return got;
}

int parsePair(const std::string &text, int &first, int &second)
{
    return parsePairWith(Conversion::CheckedInt, text, first, second);
}

int parsePair(const std::string &text, float &first, float &second)
{
    return parsePairWith(Conversion::FiniteFloat, text, first, second);
}

int parsePair(const std::string &text, double &first, double &second)
{
    return parsePairWith(Conversion::FiniteDouble, text, first, second);
}

Redraw askFrequencyRange(PlotSession &session, const char *question)
{
    // The reply goes into copies, so a refused range leaves the session's limits as they were.
    int minf = session.minf, maxf = session.maxf;
    parsePair(askReply(question), minf, maxf);
    if (minf == maxf) return refuseCommand("Error: upper limit must be greater than lower limit!\n");
    session.minf = minf;
    session.maxf = maxf;
    return Redraw::Picture;
}

Redraw askPageFrames(PlotSession &session, const char *question)
{
    session.timeInSeconds = false;
    // currentStart has already moved past the last picture, so an empty reply goes on from its
    // end: after 50 steps from frame 100, the start offered is 150.
    session.drawStart = session.pager.currentStart;
    parsePair(askReply(question), session.drawStart, session.frameCount);
    return Redraw::From;
}

Redraw askPageTimes(PlotSession &session, const char *question)
{
    session.timeInSeconds = true;
    // The seconds last given are kept apart from the frames, so an empty reply brings back that
    // stretch even after askPageFrames chose another. baseStart stays, so a plain redraw returns
    // there.
    parsePair(askReply(question), session.startTime, session.plotDuration);
    const float period = session.header.frame_period;
    session.frameCount = framesForSeconds(session.plotDuration, period);
    session.drawStart = trackFrameAtTime(session.startTime, session.header);
    return Redraw::From;
}

Redraw askThreshold(PlotSession &session, const char *question)
{
    readNumbers(askReply(question).c_str(), Conversion::FiniteDouble, &session.threshold, 1);
    return Redraw::Picture;
}

Redraw askSingleThreshold(PlotSession &session, const char *question)
{
    // The stored threshold is narrowed to float even when the reply is empty: 0.1 becomes about
    // 0.1000000015.
    float threshold = float(session.threshold);
    readNumbers(askReply(question).c_str(), Conversion::FiniteFloat, &threshold, 1);
    session.threshold = threshold;
    return Redraw::Picture;
}

Redraw askMarkers(PlotSession &session, const char *question)
{
    readNumbers(askReply(question).c_str(), Conversion::CheckedInt, &session.markers, 1);
    return Redraw::Picture;
}

Redraw redrawPicture(PlotSession &, const char *) { return Redraw::Picture; }

Redraw refuseCommand(const char *message)
{
    std::fputs(message, stdout);
    return Redraw::None;
}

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
        // Reset for each try, so a reply without a number counts as 0 and not as the previous
        // answer. It is accepted when least is 0 or lower.
        value = 0;
        readNumbers(readRequiredReply().c_str(), Conversion::FiniteDouble, &value, 1);
    } while (value < least);
    return value;
}

float askPositiveDuration(const char *questionFormat, float fileDuration)
{
    float duration = 0;
    do {
        // The caller's format must hold exactly one conversion for a double.
        std::printf(questionFormat, double(fileDuration));
        std::fflush(stdout);
        duration = 0;
        readNumbers(readRequiredReply().c_str(), Conversion::FiniteFloat, &duration, 1);
    } while (duration <= 0);
    // For a file of 2.5 seconds, an answer of 10 gives 2.5.
    return duration > fileDuration ? fileDuration : duration;
}

int openPlotFileOrExit(const std::string &path, bool nameWasTyped)
{
    const int fd = openInputFile(path.c_str());
    if (fd < 0) failf(nameWasTyped ? "\ncan't open file %s\n\n" : "can't open file %s\n\n", path.c_str());
    refuseUnreadableInput(fd, path.c_str());
    return fd;
}

}  // namespace veska
