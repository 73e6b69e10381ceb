// SPDX-License-Identifier: GPL-3.0-or-later
// The plotting programs' command loop and the commands the paging programs share.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "trackplot/plot_session.h"

using namespace veska;

namespace {

std::string events;  // what the commands and drawings did, in order

Redraw first(PlotSession &, const char *text)
{
    events += std::string("first:") + text + " ";
    return Redraw::From;
}
Redraw second(PlotSession &, const char *)
{
    events += "second ";
    return Redraw::None;
}
Redraw otherwise(PlotSession &)
{
    events += "otherwise ";
    return Redraw::Next;
}
void draw(PlotSession &, Redraw what)
{
    const char *names[] = {"none", "picture", "from", "next"};
    events += std::string("draw:") + names[int(what)] + " ";
}

constexpr PlotCommand kCommands[] = {
    {"ab", "T1", first},
    {"c", nullptr, second},
};
constexpr PlotProgram kProgram = {"> ", kCommands, std::size(kCommands), "qx", otherwise, draw};

// Runs the loop over the lines as standard input; returns what it printed.
std::string runLoop(const std::string &input)
{
    events.clear();
    FILE *saved = stdin;
    std::string copy = input;
    stdin = fmemopen(copy.data(), copy.size(), "r");
    EXPECT_NE(stdin, nullptr);
    PlotSession session;
    testing::internal::CaptureStdout();
    runPlotCommands(session, kProgram);
    const std::string printed = testing::internal::GetCapturedStdout();
    std::fclose(stdin);
    stdin = saved;
    return printed;
}

}  // namespace

TEST(PlotCommands, KeysRunTheirCommandAndTheRedrawItAsks)
{
    const struct { const char *input; std::string events; std::string printed; } cases[] = {
        // The first picture comes before the first prompt; the first letter of a line is its key.
        {"b rest\nc\nq\nc\n", "draw:picture first:T1 draw:from second ", "> > > "},
        // An empty line and an unknown key both go to the program's own handling.
        {"\nz\nx\n", "draw:picture otherwise draw:next otherwise draw:next ", "> > > "},
        // The end of input ends the loop as a quit does, also in the middle of a line.
        {"a", "draw:picture first:T1 draw:from ", "> > "},
        {"", "draw:picture ", "> "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const std::string printed = runLoop(c.input);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(printed, c.printed);
    }
}

TEST(PlotCommands, SharedPagingCommandsKeepWhatAPartialAnswerLeavesOut)
{
    PlotSession session;
    session.header.frame_period = 0.01f;
    session.minf = 100;
    session.maxf = 2000;
    session.frameCount = 40;
    session.pager.currentStart = 7;

    struct Row {
        Redraw (*command)(PlotSession &, const char *);
        const char *answer;
        Redraw redraw;
        int minf, maxf, drawStart, frameCount;
        bool timeInSeconds;
    };
    const Row rows[] = {
        // A range of no width is refused and changes nothing.
        {askFrequencyRange, "500 500\n", Redraw::None, 100, 2000, 0, 40, true},
        {askFrequencyRange, "300\n", Redraw::Picture, 300, 2000, 0, 40, true},
        // Frames: the start alone starts there with the old count; an empty answer keeps the current start.
        {askPageFrames, "12\n", Redraw::From, 300, 2000, 12, 40, false},
        {askPageFrames, "\n", Redraw::From, 300, 2000, 7, 40, false},
        {askPageTimes, "0.5 0.2\n", Redraw::From, 300, 2000, 50, 20, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.answer);
        FILE *saved = stdin;
        std::string copy = r.answer;
        stdin = fmemopen(copy.data(), copy.size(), "r");
        ASSERT_NE(stdin, nullptr);
        testing::internal::CaptureStdout();
        EXPECT_EQ(r.command(session, "? "), r.redraw);
        testing::internal::GetCapturedStdout();
        std::fclose(stdin);
        stdin = saved;
        EXPECT_EQ(session.minf, r.minf);
        EXPECT_EQ(session.maxf, r.maxf);
        if (r.redraw == Redraw::From) {
            EXPECT_EQ(session.drawStart, r.drawStart);
        }
        EXPECT_EQ(session.frameCount, r.frameCount);
        EXPECT_EQ(session.timeInSeconds, r.timeInSeconds);
    }
}
