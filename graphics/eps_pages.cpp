// SPDX-License-Identifier: GPL-3.0-or-later
// The page cycle: each picture is a new EPS file, shown with the user's viewer once it is complete.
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

constexpr const char *kDisplayName = "selanar";
// Attempts at a fresh base name before a folder full of pages counts as unwritable.
constexpr int kNameAttempts = 100;

struct PageCycle {
    int pageCounter = 0;
    std::string baseName;  // the six characters after "s_ketch", the same for every page of a run
    std::string pagePath;
    FILE *page = nullptr;
};

PageCycle cycle;

std::string freshBaseName()
{
    static constexpr char kCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::uniform_int_distribution<size_t> pick(0, sizeof kCharacters - 2);
    std::string name;
    for (int i = 0; i < 6; ++i) name.push_back(kCharacters[pick(device)]);
    return name;
}

// Creates the next page file, never taking over one that exists; ends the process when it cannot.
FILE *createPageFile(const std::string &directory)
{
    if (cycle.baseName.empty()) cycle.baseName = freshBaseName();
    const int counter = cycle.pageCounter++;
    for (int attempt = 0;; ++attempt) {
        cycle.pagePath = directory + "/s_ketch" + cycle.baseName + std::to_string(counter) + ".eps";
        const int fd = createNewOutputFile(cycle.pagePath.c_str());
        if (fd >= 0) {
            FILE *page = fdopen(fd, "w");
            if (page != nullptr) return page;
            close(fd);
            break;
        }
        if (errno != EEXIST || attempt + 1 == kNameAttempts) break;
        cycle.baseName = freshBaseName();
    }
    fprintf(stderr, "could not open %s\n", cycle.pagePath.c_str());
    exit(255);
}

// Starts the viewer on the page without a shell and without waiting for it. A short-lived child
// spawns the viewer and exits at once, so the viewer is adopted by init and never left as our zombie;
// the child's status says whether the viewer could be started.
bool startViewer(const std::string &path)
{
    const char *viewer = getenv("VESKA_VIEWER");
    if (viewer == nullptr) viewer = "xdg-open";
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        char *argv[] = {const_cast<char *>(viewer), const_cast<char *>(path.c_str()), nullptr};
        // The plotting programs read their commands from standard input; the viewer must not take them.
        posix_spawn_file_actions_t actions;
        if (posix_spawn_file_actions_init(&actions) != 0 ||
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) != 0) {
            _exit(1);
        }
        pid_t viewerPid;
        const int result = posix_spawnp(&viewerPid, viewer, &actions, nullptr, argv, environ);
        _exit(result == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        // A host that reaps its own children may have taken the status: the spawn is then unknown, not failed.
        if (errno != EINTR) return errno == ECHILD;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

void g_open_eps()
{
    const char *temp = getenv("VESKA_TEMP");
    std::string directory = ".";
    if (temp != nullptr && temp[0] != '\0') {
        printf("Writing eps files to %s\n", temp);
        directory = temp;
    }
    fflush(stdout);
    g_startup();
    cycle.page = createPageFile(directory);
    setGraphicsOutput(cycle.page);
    g_initialize_display(kDisplayName);
    g_new_frame();
    double xMin, xMax, yMin, yMax;
    g_inquire_ndc(&xMin, &xMax, &yMin, &yMax);
    g_set_viewport(xMin, xMax, yMin, yMax);
}

void g_close_eps()
{
    g_make_picture_current();
    g_new_frame();
    g_terminate_display(kDisplayName);
    if (cycle.page == nullptr) return;
    const bool isWritten = !ferror(cycle.page);
    const bool isClosed = fclose(cycle.page) == 0;
    cycle.page = nullptr;
    setGraphicsOutput(nullptr);
    // An incomplete page is not worth showing; say so rather than pretend it was written.
    if (!isWritten || !isClosed) {
        fprintf(stderr, "could not write %s\n", cycle.pagePath.c_str());
        return;
    }
    if (!startViewer(cycle.pagePath)) fputs("\nunable to display eps file\n", stderr);
}

void g_temp_notice() { fputs("\nYou will need to delete the s_ketchXXX temporary files\n", stderr); }

}  // namespace veska
