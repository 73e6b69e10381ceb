// SPDX-License-Identifier: GPL-3.0-or-later
// The page cycle: each picture is a new page file (EPS, or SVG with VESKA_PAGE_FORMAT=svg), shown
// with the user's viewer once it is complete.
#include "base/errors.h"
#include "fileio/descriptor.h"
#include "graphics/display_driver.h"
#include "graphics/graphics.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace veska {

namespace {

constexpr const char *kDefaultPageFormat = "eps";
// Attempts at a fresh base name before a folder full of pages counts as unwritable.
constexpr int kNameAttempts = 100;

std::string freshBaseName()
{
    static constexpr char kCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::uniform_int_distribution<size_t> pick(0, sizeof kCharacters - 2);
    std::string name;
    for (int i = 0; i < 6; ++i) name.push_back(kCharacters[pick(device)]);
    return name;
}

// Creates the next page file, never taking over one that exists; null when it cannot.
FILE *createPageFile(PageCycle &cycle, const std::string &directory)
{
    if (cycle.baseName.empty()) cycle.baseName = freshBaseName();
    const int counter = cycle.pageCounter++;
    for (int attempt = 0;; ++attempt) {
        cycle.pagePath = directory + "/s_ketch" + cycle.baseName + std::to_string(counter) + "." +
                         cycle.format->pageFormat;
        const int fd = createNewOutputFile(cycle.pagePath.c_str());
        if (fd >= 0) {
            FILE *page = fdopen(fd, "w");
            if (page != nullptr) return page;
            close(fd);
            return nullptr;
        }
        if (errno != EEXIST || attempt + 1 == kNameAttempts) return nullptr;
        cycle.baseName = freshBaseName();
    }
}

// The format VESKA_PAGE_FORMAT names (unset or empty: EPS), or null for a name no driver writes.
const DisplayDriverRow *pageFormatFromEnvironment(PageCycle &cycle)
{
    const char *name = getenv("VESKA_PAGE_FORMAT");
    if (name == nullptr || name[0] == '\0') name = kDefaultPageFormat;
    cycle.formatName = name;
    return findPageFormat(name);
}

struct Viewer {
    const char *command;
    int error;  // errno of a failed start, 0 when the viewer was started
};

// Starts the viewer on the page without a shell and without waiting for it. A short-lived child
// spawns the viewer and exits at once, so the viewer is adopted by init and never left as our zombie;
// the child's status carries the spawn's error number back.
Viewer startViewer(const std::string &path)
{
    Viewer viewer = {getenv("VESKA_VIEWER"), 0};
    if (viewer.command == nullptr) viewer.command = "xdg-open";
    const pid_t child = fork();
    if (child < 0) {
        viewer.error = errno;
        return viewer;
    }
    if (child == 0) {
        char *argv[] = {const_cast<char *>(viewer.command), const_cast<char *>(path.c_str()), nullptr};
        // The plotting programs read their commands from standard input; the viewer must not take them.
        posix_spawn_file_actions_t actions;
        int result = posix_spawn_file_actions_init(&actions);
        if (result == 0) result = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t viewerPid;
        if (result == 0) result = posix_spawnp(&viewerPid, viewer.command, &actions, nullptr, argv, environ);
        _exit(result < 256 ? result : EINVAL);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        // A host that reaps its own children may have taken the status: the spawn is then unknown, not failed.
        if (errno != EINTR) {
            if (errno != ECHILD) viewer.error = errno;
            return viewer;
        }
    }
    viewer.error = WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
    return viewer;
}

}  // namespace

bool g_open_eps(Page &page)
{
    const char *temp = getenv("VESKA_TEMP");
    std::string directory = ".";
    if (temp != nullptr && temp[0] != '\0') {
        printf("Writing eps files to %s\n", temp);
        directory = temp;
    }
    fflush(stdout);
    PageCycle &cycle = page.cycle;
    cycle.format = pageFormatFromEnvironment(cycle);
    if (cycle.format == nullptr) {
        page.failure = PageFailure::UnknownFormat;
        return false;
    }
    g_startup(page);
    cycle.file = createPageFile(cycle, directory);
    if (cycle.file == nullptr) {
        page.failure = PageFailure::Unopenable;
        return false;
    }
    page.stream.output = cycle.file;
    g_initialize_display(page, cycle.format->displayName);
    g_new_frame(page);
    double xMin, xMax, yMin, yMax;
    g_inquire_ndc(page, &xMin, &xMax, &yMin, &yMax);
    g_set_viewport(page, xMin, xMax, yMin, yMax);
    return true;
}

void g_close_eps(Page &page)
{
    PageCycle &cycle = page.cycle;
    g_make_picture_current(page);
    g_new_frame(page);
    g_terminate_display(page, cycle.format != nullptr ? cycle.format->displayName : "");
    if (cycle.file == nullptr) return;
    const bool isWritten = !ferror(cycle.file);
    const bool isClosed = fclose(cycle.file) == 0;
    cycle.file = nullptr;
    page.stream.output = nullptr;
    // An incomplete page is not worth showing; say so rather than pretend it was written.
    if (!isWritten || !isClosed) {
        fprintf(stderr, "could not write %s\n", cycle.pagePath.c_str());
        return;
    }
    const Viewer viewer = startViewer(cycle.pagePath);
    if (viewer.error != 0) {
        fprintf(stderr, "\nunable to display %s file\n", cycle.format->pageFormat);
        fprintf(stderr, "%s: the viewer \"%s\" could not be started: %s (VESKA_VIEWER names the viewer)\n",
                cycle.pagePath.c_str(), viewer.command, strerror(viewer.error));
    }
}

void g_set_page_title(Page &page, const char *title) { page.stream.title = title; }

void g_temp_notice() { fputs("\nYou will need to delete the s_ketchXXX temporary files\n", stderr); }

void pageOrExit(const Page &page)
{
    switch (page.failure) {
    case PageFailure::None: return;
    case PageFailure::UnknownFormat:
        errorExitf("VESKA_PAGE_FORMAT \"%s\" is not a page format: eps or svg", page.cycle.formatName.c_str());
    case PageFailure::Unopenable:
        errorExitWithStatusf(255, "could not open %s", page.cycle.pagePath.c_str());
    case PageFailure::AxisAngle: quietExit(1);
    case PageFailure::AxisDecimals: failWithStatusf(3, "Error in s_ketch axis routine nmbrs3: decdig > 10 ");
    }
}

}  // namespace veska
