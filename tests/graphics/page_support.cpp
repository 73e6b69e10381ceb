// SPDX-License-Identifier: GPL-3.0-or-later
// Pages drawn inside the test process, what is on them, and how Ghostscript takes them.
#include "tests/graphics/page_support.h"

#include "graphics/graphics.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace veska;

// Draws a page in the test process and turns the result into text that tests can compare.
// ScopedEnv points the page code at a fresh folder and a silent viewer, and puts the old
// environment back when it goes. drawPageOn opens, draws, closes, has Ghostscript read the file
// and returns its text; drawingOf then strips the fixed opening and closing lines, and placedTexts
// picks the strings out of what remains. The environment and the captured output belong to the
// whole process, so pages drawn this way must not overlap.
ScopedEnv::ScopedEnv(const char *variable, const char *value) : name(variable)
{
    const char *old = getenv(variable);
    hadValue = old != nullptr;
    if (hadValue) oldValue = old;
    if (value == nullptr) {
        unsetenv(variable);
    } else {
        setenv(variable, value, 1);
    }
}

ScopedEnv::~ScopedEnv()
{
    // hadValue keeps a variable that was set but empty apart from one that was not set.
    if (hadValue) {
        setenv(name.c_str(), oldValue.c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ghostscriptAvailable() { return commandAvailable("gs"); }

void expectRendersInGhostscript(const std::string &path)
{
    if (!ghostscriptAvailable()) return;
    const auto [status, output] =
        runShell("gs -dSAFER -dBATCH -dNOPAUSE -dQUIET -sDEVICE=nullpage '" + path + "' 2>&1");
    EXPECT_EQ(status, 0) << path << ":\n" << output;
    EXPECT_EQ(output.find("Error"), std::string::npos) << path << ":\n" << output;
}

std::string drawPage(const std::function<void(Page &)> &draw)
{
    Page page;
    return drawPageOn(page, draw);
}

std::string drawPageOn(Page &page, const std::function<void(Page &)> &draw)
{
    TempDir dir;
    ScopedEnv temp("VESKA_TEMP", dir.path.c_str());
    ScopedEnv viewer("VESKA_VIEWER", "true");
    testing::internal::CaptureStdout();
    g_open_eps(page);
    draw(page);
    g_close_eps(page);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Writing eps files to " + dir.path + "\n");
    const std::vector<std::string> names = dir.names();
    EXPECT_EQ(names.size(), 1u);
    // EXPECT_EQ does not stop the function, so an empty folder is caught before names[0] is read.
    if (names.empty()) return "";
    expectRendersInGhostscript(dir.file(names[0]));
    return readText(dir.file(names[0]));
}

std::string drawingOf(const std::string &page)
{
    const std::string opening = "0 0 m\n2 SetCharStyle\n% stx_clear not yet implemented\n";
    const std::string closing = "% stx_clear not yet implemented\nshowpage\n";
    const size_t start = page.find(opening);
    // The size check keeps the opening and closing from overlapping, which would make the length
    // passed to substr wrap around.
    if (start == std::string::npos || page.size() < start + opening.size() + closing.size() ||
        page.compare(page.size() - closing.size(), closing.size(), closing) != 0) {
        ADD_FAILURE() << "not a complete page:\n" << page;
        return "";
    }
    const size_t from = start + opening.size();
    return page.substr(from, page.size() - closing.size() - from);
}

std::vector<PlacedText> placedTexts(const std::string &drawing)
{
    std::vector<PlacedText> texts;
    int x = 0, y = 0;
    size_t at = 0;
    while (at < drawing.size()) {
        size_t end = drawing.find('\n', at);
        if (end == std::string::npos) end = drawing.size();
        const std::string line = drawing.substr(at, end - at);
        int px, py;
        char rest[8];
        // A lone move such as "400 300 m" sets the position; "400 300 m 800 300 l s" also scans as
        // three fields and is ruled out by its " l ".
        if (sscanf(line.c_str(), "%d %d %7s", &px, &py, rest) == 3 && std::string(rest) == "m" &&
            line.find(" l ") == std::string::npos) {
            x = px, y = py;
        } else if (line.size() >= 4 && line[0] == '(' && line.compare(line.size() - 3, 3, ")sh") == 0) {
            // Four characters go, "(" and ")sh": "(abc)sh" has seven and leaves the three of
            // "abc".
            texts.push_back({x, y, line.substr(1, line.size() - 4)});
        }
        at = end + 1;
    }
    return texts;
}
