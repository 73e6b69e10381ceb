// SPDX-License-Identifier: GPL-3.0-or-later
// The plotting programs' SVG pages as a person sees them: read by an XML parser, rendered by headless
// Chromium, and held against the same page as EPS rendered by Ghostscript at the same size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/png_image.h"
#include "tests/trackplot/plot_test_support.h"

namespace {

// The pages are 506 x 377 points: 675 x 503 pixels at 96 dpi, a CSS pixel a pixel.
constexpr int kWidth = 675;
constexpr int kHeight = 503;

bool isExecutable(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string findOnPath(const std::string &name)
{
    const char *path = getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (end > start && isExecutable(candidate)) return candidate;
        start = end + 1;
    }
    return "";
}

// VESKA_CHROMIUM names the browser where it is not on PATH as Debian installs it.
std::string findChromium()
{
    const char *setting = getenv("VESKA_CHROMIUM");
    if (setting != nullptr && setting[0] != '\0') return isExecutable(setting) ? setting : "";
    for (const char *name : {"chromium", "chromium-browser"}) {
        const std::string found = findOnPath(name);
        if (!found.empty()) return found;
    }
    return "";
}

std::string renderSvg(const std::string &chromium, const std::string &svg, const std::string &png)
{
    TempDir profile;
    std::vector<std::string> args = {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--user-data-dir=" + profile.path, "--hide-scrollbars",
                                     "--force-device-scale-factor=1",
                                     "--window-size=" + std::to_string(kWidth) + "," + std::to_string(kHeight),
                                     "--screenshot=" + png};
    // Chromium's sandbox refuses to start as root; an ordinary user keeps it.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("file://" + svg);
    RunOptions options;
    options.timeoutSeconds = 120;
    const RunResult r = runExecutable(chromium, args, options);
    return r.status == 0 ? "" : "chromium ended with " + std::to_string(r.status) + ": " + r.stderrText;
}

std::string renderEps(const std::string &eps, const std::string &png)
{
    const RunResult r = runExecutable(findOnPath("gs"), {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop",
                                                         "-sDEVICE=png16m", "-r96", "-sOutputFile=" + png, eps});
    return r.status == 0 ? "" : "gs ended with " + std::to_string(r.status) + ": " + r.stdoutText + r.stderrText;
}

// The page's title as an XML parser reads it; a parser's complaint when the page is not well-formed.
struct ParsedSvg {
    bool isWellFormed = false;
    std::string title;
    std::string complaint;
};

ParsedSvg parseSvg(const std::string &path)
{
    ParsedSvg parsed;
    const RunResult r = runExecutable(findOnPath("xmllint"),
                                      {"--nonet", "--xpath", "string(/*[local-name()='svg']/*[local-name()='title'])",
                                       path});
    parsed.isWellFormed = r.status == 0;
    parsed.title = r.stdoutText;
    if (!parsed.title.empty() && parsed.title.back() == '\n') parsed.title.pop_back();  // xmllint ends the line
    parsed.complaint = r.stderrText;
    return parsed;
}

// Chebyshev distance from every pixel to the nearest dark pixel of `dark`.
std::vector<int> distanceToDark(const std::vector<bool> &dark, int width, int height)
{
    std::vector<int> distance(dark.size(), -1);
    std::deque<int> queue;
    for (size_t i = 0; i < dark.size(); ++i) {
        if (dark[i]) {
            distance[i] = 0;
            queue.push_back(int(i));
        }
    }
    while (!queue.empty()) {
        const int at = queue.front();
        queue.pop_front();
        const int x = at % width, y = at / width;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                const int next = ny * width + nx;
                if (distance[size_t(next)] >= 0) continue;
                distance[size_t(next)] = distance[size_t(at)] + 1;
                queue.push_back(next);
            }
        }
    }
    return distance;
}

// How well the dark pixels of `from` are matched in `to`: the share within a distance, and the
// distance that 99 % of them are within.
struct Agreement {
    long darkPixels = 0;
    double shareWithin2 = 0;
    int percentile99 = 0;
    int farthest = 0;
};

Agreement agreement(const std::vector<bool> &from, const std::vector<bool> &to, int width, int height)
{
    const std::vector<int> distance = distanceToDark(to, width, height);
    std::vector<int> found;
    for (size_t i = 0; i < from.size(); ++i) {
        if (from[i]) found.push_back(distance[i] < 0 ? width + height : distance[i]);
    }
    Agreement a;
    a.darkPixels = long(found.size());
    if (found.empty()) return a;
    a.shareWithin2 = double(std::count_if(found.begin(), found.end(), [](int d) { return d <= 2; })) /
                     double(found.size());
    std::sort(found.begin(), found.end());
    a.percentile99 = found[std::min(found.size() - 1, size_t(0.99 * double(found.size())))];
    a.farthest = found.back();
    return a;
}

std::vector<std::string> pagesEndingIn(const TempDir &dir, const std::string &suffix)
{
    std::vector<std::string> pages;
    for (const std::string &name : dir.names()) {
        if (name.size() > suffix.size() && name.compare(0, 7, "s_ketch") == 0 &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            pages.push_back(dir.file(name));
        }
    }
    // By the page counter before the suffix: the names share their six characters.
    std::sort(pages.begin(), pages.end(), [](const std::string &a, const std::string &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return pages;
}

struct PlotRun {
    const char *program;
    std::vector<std::string> args;  // after the file
    const char *stdinText;
    size_t pages;
};

}  // namespace

TEST(SvgPages, PlottingProgramsPagesLookInChromiumAsTheirEpsPagesDoInGhostscript)
{
    const std::string chromium = findChromium();
    if (chromium.empty()) GTEST_SKIP() << "chromium not installed (or VESKA_CHROMIUM names no program)";
    if (findOnPath("gs").empty()) GTEST_SKIP() << "gs not installed";
    if (findOnPath("xmllint").empty()) GTEST_SKIP() << "xmllint not installed (libxml2-utils)";
#ifndef VESKA_HAVE_ZLIB
    GTEST_SKIP() << "zlib not available to read the rendered PNGs";
#endif
    const PlotRun runs[] = {
        {"trackview", {"0", "2000", "0.1", "2"}, "3\nq\n", 2},             // 2D, then 3D
        {"trackscape", {"0", "2000", "500", "0.1", "1"}, "q\n", 1},
        {"trackchart", {"0", "2000", "0.1", "1"}, "q\n", 1},               // with birth and death markers
    };
    for (const PlotRun &run : runs) {
        SCOPED_TRACE(run.program);
        TempDir dir;
        // A long name makes a long caption, where a browser's rounding of each advance would add up.
        const std::string tone =
            writeTrackFile(dir, "a cello & a flute, take 2 of the long session.mq", harmonicTone(60, 220, 4));
        std::vector<std::string> args = {tone};
        args.insert(args.end(), run.args.begin(), run.args.end());
        for (const char *format : {"eps", "svg"}) {
            RunOptions options = plotRun(dir, run.stdinText);
            options.env.emplace_back("VESKA_PAGE_FORMAT", format);
            const RunResult r = runProgram(run.program, args, options);
            ASSERT_EQ(r.status, 0) << r.stderrText;
        }
        const std::vector<std::string> eps = pagesEndingIn(dir, ".eps"), svg = pagesEndingIn(dir, ".svg");
        ASSERT_EQ(eps.size(), run.pages);
        ASSERT_EQ(svg.size(), run.pages);
        for (size_t i = 0; i < run.pages; ++i) {
            SCOPED_TRACE(svg[i]);
            const ParsedSvg parsed = parseSvg(svg[i]);
            EXPECT_TRUE(parsed.isWellFormed) << parsed.complaint;
            EXPECT_EQ(parsed.title, tone);

            const std::string epsPng = eps[i] + ".png", svgPng = svg[i] + ".png";
            ASSERT_EQ(renderEps(eps[i], epsPng), "");
            ASSERT_EQ(renderSvg(chromium, svg[i], svgPng), "");
            PngImage fromEps, fromSvg;
            ASSERT_TRUE(decodePng(readBytes(epsPng), &fromEps));
            ASSERT_TRUE(decodePng(readBytes(svgPng), &fromSvg));
            ASSERT_EQ(fromEps.width, uint32_t(kWidth));
            ASSERT_EQ(fromEps.height, uint32_t(kHeight));
            ASSERT_EQ(fromSvg.width, fromEps.width);
            ASSERT_EQ(fromSvg.height, fromEps.height);

            const std::vector<bool> darkEps = darkPixels(fromEps), darkSvg = darkPixels(fromSvg);
            const Agreement svgInEps = agreement(darkSvg, darkEps, kWidth, kHeight);
            const Agreement epsInSvg = agreement(darkEps, darkSvg, kWidth, kHeight);
            const std::string figure = std::string(run.program) + " page " + std::to_string(i) + ": " +
                                       std::to_string(epsInSvg.darkPixels) + " dark EPS pixels, " +
                                       std::to_string(svgInEps.darkPixels) + " dark SVG pixels; within 2 px: " +
                                       std::to_string(100 * epsInSvg.shareWithin2) + " % / " +
                                       std::to_string(100 * svgInEps.shareWithin2) + " %; 99 % within " +
                                       std::to_string(epsInSvg.percentile99) + " / " +
                                       std::to_string(svgInEps.percentile99) + " px, all within " +
                                       std::to_string(epsInSvg.farthest) + " / " + std::to_string(svgInEps.farthest) +
                                       " px";
            RecordProperty(std::string(run.program) + "_page" + std::to_string(i), figure);
            printf("%s\n", figure.c_str());
            // A page of axes, texts and tracks: thousands of dark pixels, nearly all at the same places.
            EXPECT_GT(epsInSvg.darkPixels, 2000);
            EXPECT_GT(svgInEps.darkPixels, epsInSvg.darkPixels / 2);
            EXPECT_LT(svgInEps.darkPixels, epsInSvg.darkPixels * 2);
            EXPECT_GE(epsInSvg.shareWithin2, 0.99);
            EXPECT_GE(svgInEps.shareWithin2, 0.99);
            EXPECT_LE(epsInSvg.percentile99, 2);
            EXPECT_LE(svgInEps.percentile99, 2);
            // A label or a line out of place by a few pixels is a fault, however small its share.
            EXPECT_LE(epsInSvg.farthest, 3);
            EXPECT_LE(svgInEps.farthest, 3);
        }
    }
}

// A format no driver writes ends the run at its first picture, before any page is made.
TEST(SvgPages, PlottingProgramsEndOnAFormatNoDriverWrites)
{
    const PlotRun runs[] = {
        {"trackview", {"0", "2000", "0.1", "2"}, "q\n", 0},
        {"trackscape", {"0", "2000", "500", "0.1", "1"}, "q\n", 0},
        {"trackchart", {"0", "2000", "0.1", "1"}, "q\n", 0},
    };
    for (const PlotRun &run : runs) {
        SCOPED_TRACE(run.program);
        TempDir dir;
        std::vector<std::string> args = {writeTrackFile(dir, "tone.mq", harmonicTone(20, 220, 2))};
        args.insert(args.end(), run.args.begin(), run.args.end());
        RunOptions options = plotRun(dir, run.stdinText);
        options.env.emplace_back("VESKA_PAGE_FORMAT", "pdf");
        const RunResult r = runProgram(run.program, args, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.stderrText, "VESKA_PAGE_FORMAT \"pdf\" is not a page format: eps or svg\n");
        EXPECT_TRUE(pagesEndingIn(dir, ".eps").empty());
        EXPECT_TRUE(pagesEndingIn(dir, ".pdf").empty());
    }
}
