// SPDX-License-Identifier: GPL-3.0-or-later
// Reading back the EPS pages the plotting code writes: the lines drawn (with the line style in
// force), the texts shown, the page files of a folder, and Ghostscript's view of a page.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

struct EpsLine {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // page units: four per device point
    int style = 0;                       // line style in force
};

struct EpsPage {
    std::string text;
    std::vector<EpsLine> lines;
    std::vector<std::string> texts;  // as shown, escapes removed
};

inline EpsPage parseEpsPage(const std::string &text)
{
    EpsPage page;
    page.text = text;
    std::istringstream in(text);
    std::string line;
    int style = 0;
    while (std::getline(in, line)) {
        int s = 0;
        EpsLine l;
        char tail[8] = {0};
        if (sscanf(line.c_str(), "%d SetLineStyle", &s) == 1 && line.find("SetLineStyle") != std::string::npos &&
            line.find("def") == std::string::npos && line.find("Coords") == std::string::npos) {
            style = s;
        } else if (sscanf(line.c_str(), "%d %d m %d %d l %1s", &l.x0, &l.y0, &l.x1, &l.y1, tail) == 5 &&
                   std::string(tail) == "s" && line.size() == line.find(" l s") + 4) {
            l.style = style;
            page.lines.push_back(l);
        } else if (line.size() >= 4 && line[0] == '(' && line.compare(line.size() - 3, 3, ")sh") == 0) {
            std::string shown;
            for (size_t i = 1; i + 3 < line.size(); ++i) {
                if (line[i] == '\\' && i + 4 < line.size()) ++i;
                shown.push_back(line[i]);
            }
            page.texts.push_back(shown);
        }
    }
    return page;
}

inline std::string readWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The page files of a folder in the order they were written (by their page counter).
inline std::vector<std::string> epsPagePaths(const TempDir &dir)
{
    std::vector<std::pair<long, std::string>> pages;
    for (const std::string &name : dir.names()) {
        if (name.size() < 17 || name.compare(0, 7, "s_ketch") != 0 || name.compare(name.size() - 4, 4, ".eps") != 0)
            continue;
        pages.emplace_back(atol(name.substr(13, name.size() - 17).c_str()), dir.file(name));
    }
    std::sort(pages.begin(), pages.end());
    std::vector<std::string> paths;
    for (const auto &p : pages) paths.push_back(p.second);
    return paths;
}

inline std::vector<EpsPage> readEpsPages(const TempDir &dir)
{
    std::vector<EpsPage> pages;
    for (const std::string &path : epsPagePaths(dir)) pages.push_back(parseEpsPage(readWholeFile(path)));
    return pages;
}

inline int countTexts(const EpsPage &page, const std::string &text)
{
    return int(std::count(page.texts.begin(), page.texts.end(), text));
}

inline int linesInStyle(const EpsPage &page, int style)
{
    return int(std::count_if(page.lines.begin(), page.lines.end(), [&](const EpsLine &l) { return l.style == style; }));
}

// Empty when Ghostscript renders the page without an error, else what it said.
inline std::string ghostscriptProblems(const std::string &path)
{
    const auto [status, output] =
        runShell("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage '" + path + "' 2>&1");
    if (status == 0 && output.find("Error") == std::string::npos) return std::string();
    return "status " + std::to_string(status) + ": " + output;
}
