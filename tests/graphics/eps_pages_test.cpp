// SPDX-License-Identifier: GPL-3.0-or-later
// The page cycle: page names and folders, the viewer, unwritable folders, and the pages in Ghostscript.
#include "graphics/graphics.h"
#include "tests/graphics/page_support.h"
#include "tests/support/bytes.h"
#include "tests/support/png_image.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <regex>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

using namespace veska;

namespace {

// Runs graphics_example as a child process, or calls g_open_eps and g_close_eps in the test
// process, and checks what is left behind: page files, exit status and output. VESKA_TEMP,
// VESKA_VIEWER and VESKA_PAGE_FORMAT steer the page code, so the tests set them up in RunOptions
// for a child or in ScopedEnv for this process. File names are taken apart into a base and a
// counter, which show whether two pages come from the same run and in what order. Temporary
// folders keep the pages of one test away from those of another.
const std::string kNotice = "\nYou will need to delete the s_ketchXXX temporary files\n";
const std::string kUnableToDisplay = "\nunable to display eps file\n";
const std::regex kPageName("s_ketch([A-Za-z0-9]{6})([0-9]+)\\.eps");

// The counter starts at -1, which no page name can yield, so a name that failed to parse also
// fails a check for counter 0.
struct PageName {
    std::string base;
    int counter = -1;
};

// Records a failure and returns an empty PageName for a name that does not match as a whole, so
// the calling test runs on. After a match stoi sees digits alone and can fail only on a number too
// large for int.
PageName parsePageName(const std::string &name)
{
    std::smatch match;
    if (!std::regex_match(name, match, kPageName)) {
        ADD_FAILURE() << "not a page name: " << name;
        return {};
    }
    return {match[1].str(), std::stoi(match[2].str())};
}

// The order of the two entries matters: ViewerThatCannotStartIsReportedAndTheProgramGoesOn
// replaces the viewer through env[1]. The program "true" ignores its argument and ends at once, so
// no window opens.
RunOptions quietViewer(const std::string &temp)
{
    RunOptions options;
    options.env = {{"VESKA_TEMP", temp}, {"VESKA_VIEWER", "true"}};
    return options;
}

// Waits for a file that a viewer started in the background writes; the viewer is not ours to wait for.
bool waitForFile(const std::string &path)
{
    // 2000 pauses of 5 ms bound the wait at about ten seconds.
    for (int i = 0; i < 2000 && !fileExists(path); ++i) {
        const struct timespec pause = {0, 5'000'000};
        nanosleep(&pause, nullptr);
    }
    // Looks once more, since the file may have appeared during the last pause, after which the
    // loop ends on its count.
    return fileExists(path);
}

// Gives an empty list for a folder that cannot be opened, so callers check the size before they
// index.
std::vector<std::string> namesIn(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    // readdir promises no order; sorting makes the result the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(PageCycle, PagesGoToVeskaTempWithNamesUniqueAcrossRuns)
{
    TempDir dir;
    const RunResult first = runProgram("graphics_example", {"2"}, quietViewer(dir.path));
    EXPECT_EQ(first.status, 0);
    // The line is printed once for each page opened, hence twice here, while the notice below
    // comes once at the end of the run.
    EXPECT_EQ(first.stdoutText, "Writing eps files to " + dir.path + "\nWriting eps files to " + dir.path + "\n");
    EXPECT_EQ(first.stderrText, kNotice);
    const std::vector<std::string> firstNames = dir.names();
    ASSERT_EQ(firstNames.size(), 2u);
    // The counter checks need dir.names() to list page 0 before page 1.
    const PageName page0 = parsePageName(firstNames[0]), page1 = parsePageName(firstNames[1]);
    EXPECT_EQ(page0.base, page1.base);  // one base name per run, counted from 0
    EXPECT_EQ(page0.counter, 0);
    EXPECT_EQ(page1.counter, 1);

    const RunResult second = runProgram("graphics_example", {"2"}, quietViewer(dir.path));
    EXPECT_EQ(second.status, 0);
    const std::vector<std::string> allNames = dir.names();
    // Four files show that the second run replaced none of the first run's pages; a shared base
    // would have led both runs to the same names.
    ASSERT_EQ(allNames.size(), 4u);
    for (const std::string &name : allNames) {
        SCOPED_TRACE(name);
        if (name != firstNames[0] && name != firstNames[1]) {
            EXPECT_NE(parsePageName(name).base, page0.base);
        }
        expectRendersInGhostscript(dir.file(name));
    }
}

TEST(PageCycle, EmptyOrUnsetVeskaTempWritesToTheWorkingFolder)
{
    for (const bool isUnset : {false, true}) {
        SCOPED_TRACE(isUnset ? "unset" : "empty");
        TempDir dir;
        RunOptions options = quietViewer("");
        // The page is expected in the child's working folder, so that folder is the temporary one,
        // where dir.names() finds it.
        options.workingDir = dir.path;
        if (isUnset) {
            // Leaving VESKA_TEMP out of env is not enough for the unset case: a value inherited
            // from the tester's own environment has to be removed as well.
            options.env = {{"VESKA_VIEWER", "true"}};
            options.unsetEnv = {"VESKA_TEMP"};
        }
        const RunResult r = runProgram("graphics_example", {}, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.stdoutText, "");
        EXPECT_EQ(r.stderrText, kNotice);
        const std::vector<std::string> names = dir.names();
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(parsePageName(names[0]).counter, 0);
    }
}

TEST(PageCycle, ViewerGetsThePageAsItsOnlyArgumentWithoutAShell)
{
    // Records its arguments and whatever it could read of the program's standard input.
    const std::string script =
        "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" \"$(cat)\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n";
    const struct {
        const char *what;
        bool isDefault;
        const char *format;  // VESKA_PAGE_FORMAT, and the page's extension
    } cases[] = {
        {"VESKA_VIEWER", false, "eps"},
        {"xdg-open when VESKA_VIEWER is unset", true, "eps"},
        {"VESKA_VIEWER, an SVG page", false, "svg"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The space in "my viewer" would split the command if a shell ran it. The default case
        // needs a file called xdg-open, which is found ahead of an installed one because this
        // folder is put first in PATH.
        const std::string viewer = dir.file(c.isDefault ? "xdg-open" : "my viewer");
        writeText(viewer, script);
        // Without the execute bit the script could not be started as a program.
        ASSERT_EQ(chmod(viewer.c_str(), 0755), 0);
        // A folder name a shell would split and expand.
        const std::string pages = dir.file("pages; $(touch x) 'q'");
        ASSERT_EQ(mkdir(pages.c_str(), 0755), 0);
        RunOptions options;
        options.stdinText = "an answer meant for the program\n";
        options.env = {{"VESKA_TEMP", pages}, {"VESKA_PAGE_FORMAT", c.format}};
        if (c.isDefault) {
            options.env.push_back({"PATH", dir.path + ":" + getenv("PATH")});
            options.unsetEnv = {"VESKA_VIEWER"};
        } else {
            options.env.push_back({"VESKA_VIEWER", viewer});
        }
        const RunResult r = runProgram("graphics_example", {}, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.stderrText, kNotice);
        // The script writes to a .tmp name and then renames it, so the file is complete as soon as
        // it can be seen.
        ASSERT_TRUE(waitForFile(viewer + ".args"));
        const std::vector<std::string> names = namesIn(pages);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0].substr(names[0].size() - 4), std::string(".") + c.format);
        // The three lines are the argument count, the page's path and what the viewer read from
        // standard input. The empty last line shows that the answer meant for the program did not
        // reach the viewer.
        EXPECT_EQ(readText(viewer + ".args"), "1\n" + pages + "/" + names[0] + "\n\n");
        EXPECT_FALSE(fileExists(dir.file("x")));
    }
}

TEST(PageCycle, ViewerThatCannotStartIsReportedAndTheProgramGoesOn)
{
    TempDir dir;
    const std::string notExecutable = dir.file("not-executable");
    // The file is written but never made executable, which gives the "Permission denied" case.
    writeText(notExecutable, "#!/bin/sh\n");
    const struct {
        std::string viewer;
        const char *reason;
    } cases[] = {
        {"no-such-viewer-veska", "No such file or directory"},
        {dir.file("missing/viewer"), "No such file or directory"},
        {notExecutable, "Permission denied"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.viewer);
        TempDir pages;
        RunOptions options = quietViewer(pages.path);
        // Entry 1 is VESKA_VIEWER in the list that quietViewer builds.
        options.env[1].second = c.viewer;
        // A PATH of the system's folders alone: one that names a folder this user cannot enter
        // (root's, under su) makes the search end in "Permission denied".
        options.env.push_back({"PATH", "/usr/bin:/bin"});
        // Two pages are asked for so that the second one proves the program went on after the
        // first failed viewer.
        const RunResult r = runProgram("graphics_example", {"2"}, options);
        EXPECT_EQ(r.status, 0);
        ASSERT_EQ(pages.names().size(), 2u);
        // The first line as it always was, then the page, the viewer and the system's reason.
        std::string expected;
        // Builds one report per page in the order of the names, which must be the order in which
        // the pages were shown.
        for (const std::string &name : pages.names()) {
            expected += kUnableToDisplay + pages.file(name) + ": the viewer \"" + c.viewer +
                        "\" could not be started: " + c.reason + " (VESKA_VIEWER names the viewer)\n";
        }
        EXPECT_EQ(r.stderrText, expected + kNotice);
    }
}

TEST(PageCycle, UnwritableFolderEndsWithStatus255)
{
    TempDir dir;
    std::vector<std::string> folders = {dir.file("missing")};
    const std::string readOnly = dir.file("read-only");
    ASSERT_EQ(mkdir(readOnly.c_str(), 0555), 0);
    if (geteuid() != 0) folders.push_back(readOnly);  // root writes anywhere
    for (const std::string &folder : folders) {
        SCOPED_TRACE(folder);
        const RunResult r = runProgram("graphics_example", {}, quietViewer(folder));
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.stdoutText, "Writing eps files to " + folder + "\n");
        const std::string prefix = "could not open " + folder + "/";
        // Stops the test here on a mismatch, because substr below throws when the text is shorter
        // than the prefix.
        ASSERT_EQ(r.stderrText.compare(0, prefix.size(), prefix), 0) << r.stderrText;
        const std::string name = r.stderrText.substr(prefix.size());
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(name.back(), '\n');
        // The whole rest of the output, less its newline, has to be a page name, so a further
        // message such as the notice would fail the match.
        EXPECT_EQ(parsePageName(name.substr(0, name.size() - 1)).counter, 0);
    }
}

TEST(PageCycle, ExistingPageIsNeverOverwritten)
{
    TempDir dir;
    ScopedEnv temp("VESKA_TEMP", dir.path.c_str());
    ScopedEnv viewer("VESKA_VIEWER", "true");
    testing::internal::CaptureStdout();
    // One Page serves both openings, so the second asks for the same base with the next counter.
    Page page;
    g_open_eps(page);
    g_close_eps(page);
    ASSERT_EQ(dir.names().size(), 1u);
    const PageName first = parsePageName(dir.names()[0]);
    // The next page's name is taken already.
    const std::string taken = dir.file("s_ketch" + first.base + std::to_string(first.counter + 1) + ".eps");
    writeText(taken, "someone else's file\n");
    g_open_eps(page);
    g_close_eps(page);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(readText(taken), "someone else's file\n");
    const std::vector<std::string> names = dir.names();
    // With base aaaaaa, the files are page aaaaaa0, the foreign file aaaaaa1 and a new page that
    // has another base and counter 1.
    ASSERT_EQ(names.size(), 3u);
    for (const std::string &name : names) {
        const PageName other = parsePageName(name);
        // Picks out the new page; the foreign file shares the first base and is no page that
        // Ghostscript could render.
        if (other.base != first.base) {
            EXPECT_EQ(other.counter, first.counter + 1);
            expectRendersInGhostscript(dir.file(name));
        }
    }
}

// EXPECT_EXIT runs the block in a child process, so the size limit, the ignored signal and the
// redirected output end with it. With SIGXFSZ ignored, a write past 512 bytes returns an error
// instead of killing the process. The pattern has "carried on" directly after the page name, so a
// report about the missing viewer would break the match.
TEST(PageCycle, PageThatCouldNotBeWrittenIsReportedAndNotShown)
{
    TempDir dir;
    EXPECT_EXIT(
        {
            ScopedEnv temp("VESKA_TEMP", dir.path.c_str());
            ScopedEnv viewer("VESKA_VIEWER", "no-such-viewer-veska");
            if (freopen("/dev/null", "w", stdout) == nullptr) _exit(99);
            // A file size limit below the prolog's length: the page's writes fail instead of the process.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = 512;
            setrlimit(RLIMIT_FSIZE, &limit);
            Page page;
            g_open_eps(page);
            g_close_eps(page);
            fputs("carried on\n", stderr);
            exit(0);
        },
        testing::ExitedWithCode(0), "^could not write .*/s_ketch[A-Za-z0-9]{6}[0-9]+\\.eps\ncarried on\n$");
}

TEST(PageCycle, ShownPagesLeaveNoChildBehind)
{
    for (int i = 0; i < 3; ++i) drawPage([](Page &page) { g_draw_abs(page, 0.5, 0.5); });
    errno = 0;
    // With WNOHANG, waitpid returns 0 for a child still running and a process id for one that
    // ended uncollected; -1 with ECHILD means there is none of either kind. This covers the
    // Ghostscript runs of drawPage too.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(PageCycle, TempNoticeGoesToStandardError)
{
    testing::internal::CaptureStderr();
    g_temp_notice();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kNotice);
}

#ifdef VESKA_HAVE_ZLIB
TEST(PageCycle, ExamplePageRendersToAPictureWithInk)
{
    if (!ghostscriptAvailable()) GTEST_SKIP() << "gs not installed";
    TempDir dir;
    const RunResult r = runProgram("graphics_example", {}, quietViewer(dir.path));
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(dir.names().size(), 1u);
    const std::string page = dir.file(dir.names()[0]), png = dir.file("page.png");
    // At 72 dots per inch one pixel is one point, and EPSCrop cuts the picture to the page's
    // bounding box.
    const auto [status, output] = runShell("gs -dSAFER -dBATCH -dNOPAUSE -dQUIET -dEPSCrop -r72 -sDEVICE=png16m "
                                           "-sOutputFile='" + png + "' '" + page + "' 2>&1");
    ASSERT_EQ(status, 0) << output;
    PngImage image;
    ASSERT_TRUE(decodePng(readBytes(png), &image)) << "not an 8-bit RGB PNG";
    const long inked = inkedPixels(image);
    RecordProperty("inked_pixels", std::to_string(inked));
    // The lower bound catches a blank or nearly blank picture, the upper one a picture more than
    // half covered: 506 x 377 is 190762 pixels, half of it 95381.
    EXPECT_GT(inked, 2000);  // axes, curve, markers and text on a 506 x 377 picture
    EXPECT_LT(inked, 506L * 377L / 2);
}
#endif
