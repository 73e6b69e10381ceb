// SPDX-License-Identifier: GPL-3.0-or-later
// The error exits: which stream each message goes to, its exact bytes, the status, and that what the
// run printed before stands before the message when both streams go to one place.
#include "base/errors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

using namespace veska;

namespace {

struct Captured {
    std::string out;
    std::string err;
    int status = -1;
};

std::string readAll(int fd)
{
    std::string text;
    char block[4096];
    ssize_t got;
    while ((got = ::read(fd, block, sizeof block)) > 0) text.append(block, size_t(got));
    return text;
}

// Runs exit in a child whose standard output (fully buffered, holding "before\n") and standard error
// go to two pipes, or both to one when merged.
Captured runExit(void (*exit)(), bool merged)
{
    int outPipe[2], errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) return {};
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(merged ? outPipe[1] : errPipe[1], STDERR_FILENO);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 12);
        std::fputs("before\n", stdout);
        exit();
        ::_exit(99);  // the forms never return
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    Captured captured;
    captured.out = readAll(outPipe[0]);
    captured.err = readAll(errPipe[0]);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    captured.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return captured;
}

struct ExitCase {
    const char *name;
    void (*exit)();
    const char *out;  // after "before\n"
    const char *err;
    int status;
};

const ExitCase kExitCases[] = {
    {"errorExit adds a newline", [] { errorExit("no such file"); }, "", "no such file\n", 1},
    {"errorExitf adds a newline", [] { errorExitf("%d-bit", 24); }, "", "24-bit\n", 1},
    {"errorExitAsIs adds nothing", [] { errorExitAsIs("unknown option flag"); }, "", "unknown option flag", 1},
    {"errorExitAsIsf adds nothing", [] { errorExitAsIsf("%s: flag", "prog"); }, "", "prog: flag", 1},
    {"sysErrorExit names the reason",
     [] {
         errno = ENOENT;
         sysErrorExit("open");
     },
     "", "open: No such file or directory\n", 1},
    {"failf writes standard output as it is", [] { failf("%s %d", "left", 3); }, "left 3", "", 1},
    {"failWithStatusf keeps the status", [] { failWithStatusf(3, "%s\n", "late"); }, "late\n", "", 3},
};

TEST(ErrorExits, EachFormWritesItsStreamItsBytesAndItsStatus)
{
    for (const ExitCase &c : kExitCases) {
        SCOPED_TRACE(c.name);
        const Captured apart = runExit(c.exit, false);
        EXPECT_EQ(apart.out, std::string("before\n") + c.out);
        EXPECT_EQ(apart.err, c.err);
        EXPECT_EQ(apart.status, c.status);
        // One place for both streams: the earlier output comes first.
        const Captured together = runExit(c.exit, true);
        EXPECT_EQ(together.out, std::string("before\n") + c.out + c.err);
    }
}

}  // namespace
