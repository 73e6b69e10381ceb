// SPDX-License-Identifier: GPL-3.0-or-later
// A plotting program's session: the partial-track file, what the pictures show, and the command
// loop that changes it. The three plotting programs differ in their questions, their checks and
// how they draw; each gives them as a table of commands and a PlotProgram, the way PlotVariant
// holds the differences of their drawing.
#pragma once

#include <cstddef>
#include <string>

#include "analysis/header.h"
#include "graphics/graphics.h"
#include "trackplot/track_pager.h"
#include "trackplot/track_picture.h"

namespace veska {

struct PlotSession {
    std::string path;
    int fd = -1;
    AnalysisHeader header;
    TrackPager pager;  // its source is the file's frames, for the programs that do not page too
    Page page;         // every picture of the run is a page of it
    PlotKind kind = PlotKind::TwoD;
    int minf = 0, maxf = 0;  // Hz
    float startTime = 0, plotDuration = 0;  // seconds
    int startFrame = 0;  // where a picture that does not page starts
    int frameCount = 0;  // frame steps per picture
    bool timeInSeconds = true;
    double threshold = 0;
    int markers = 0;  // 1: birth and death markers
    int frequencyTrace = 0, amplitudeTrace = 0;  // 1: the trace is drawn
    double alphaDegrees = 60, betaDegrees = 10;
    double maxamp = 0;
    bool maxampGiven = false;  // else a 3D picture scales to its largest amplitude
    int drawStart = 0;  // the start frame a Redraw::From picture begins at
};

// What a command asks to be drawn after it.
enum class Redraw {
    None,
    Picture,  // the picture again, from the base start of paging programs
    From,     // a picture from session.drawStart
    Next,     // the next screenful
};

// One command: the keys that run it, its text (the question it asks, the help it prints, or nullptr
// when it asks none or several of its own), and what it does: asks, parses, checks, and says what
// to draw.
struct PlotCommand {
    const char *keys;
    const char *text;
    Redraw (*run)(PlotSession &session, const char *text);
};

struct PlotProgram {
    const char *commandPrompt;
    const PlotCommand *commands;
    size_t commandCount;
    const char *quitKeys;
    // Run for a key of no command and for an empty line.
    Redraw (*otherwise)(PlotSession &session);
    void (*draw)(PlotSession &session, Redraw what);
};

// Draws the first picture, then reads commands until a quit key or the end of input.
void runPlotCommands(PlotSession &session, const PlotProgram &program);
// After the commands: the notice about the pictures' temporary files, and the file closed. Returns
// the program's exit status.
int finishPlotSession(PlotSession &session);

// The paging programs' first steps. The frequency range from the arguments minf and maxf (argv[2]
// and argv[3]) when both are given, else asked; true when the arguments gave it. Then the file's
// header, and its frames as the pictures' source.
bool takeFrequencyRange(PlotSession &session, int argc, char **argv);
void readPlotFile(PlotSession &session);

// The settings every picture shares, from the session; the caller adds what its program draws
// differently. firstFrame and steps are the session's stretch.
PlotSettings sessionSettings(const PlotSession &session);

// The paging programs: the first picture's variant and the later ones', and the stretch from the
// session's start time and duration.
void startPaging(PlotSession &session, const PlotVariant &first, const PlotVariant &later);
// Their pictures, from sessionSettings: Picture from the base start, From from drawStart, Next on.
void drawPagedPicture(PlotSession &session, Redraw what);

// A command's answer: the question, then one line; the end of input reads as an empty line.
std::string askReply(const char *question);
// The same for a question that is a printf form of the values it names (a maximum, a count).
[[gnu::format(printf, 1, 2)]] std::string askReplyf(const char *questionForm, ...);
// A name answered to the question: the first word of the reply, empty when there is none.
std::string askFileName(const char *question);

// Two numbers of a reply, by the checked conversion of their type (CheckedInt, FiniteFloat,
// FiniteDouble): a value not read keeps what it was. Returns how many were read.
int parsePair(const std::string &text, int &first, int &second);
int parsePair(const std::string &text, float &first, float &second);
int parsePair(const std::string &text, double &first, double &second);

// Commands the paging programs share.
// The frequency range, refused when it has no width (the projection would divide by zero).
Redraw askFrequencyRange(PlotSession &session, const char *question);
// The start frame and the frame count, in frames from then on.
Redraw askPageFrames(PlotSession &session, const char *question);
// The start time and the duration, in seconds from then on.
Redraw askPageTimes(PlotSession &session, const char *question);
// The threshold read as a decimal number, or as a 32-bit float.
Redraw askThreshold(PlotSession &session, const char *question);
Redraw askSingleThreshold(PlotSession &session, const char *question);
// The marker flag, taken as it is.
Redraw askMarkers(PlotSession &session, const char *question);
// The picture again.
Redraw redrawPicture(PlotSession &session, const char *unused);
// Prints why a command's answer is refused and draws nothing.
Redraw refuseCommand(const char *message);
// Prints the text (a help) and draws nothing.
Redraw printText(PlotSession &session, const char *text);
// The next screenful.
Redraw nextPage(PlotSession &session);

// Questions asked until the reply, read as a decimal number, is at least `least`; and the plot
// duration, asked until it is above 0 and cut to the file's duration (the format takes that).
double askNumberAtLeast(const char *question, double least);
float askPositiveDuration(const char *questionFormat, float fileDuration);

// Opens a partial-track file for the plotting programs, ending with status 1 when it cannot:
// "\ncan't open file %s\n\n" for a typed name, "can't open file %s\n\n" for an argument.
int openPlotFileOrExit(const std::string &path, bool nameWasTyped);

}  // namespace veska
