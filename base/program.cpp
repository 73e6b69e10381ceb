// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/program.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace veska {

#ifndef VESKA_VERSION
#error "the build defines VESKA_VERSION"
#endif

namespace {
// A UsagePrinter is a bare function pointer that receives just the program's name, so it cannot
// carry a format along. The format waits here instead: the startProgram overload that takes one
// stores it, and printUsageFormat reads it. It is null until then.
const char *usageFormatForHelp = nullptr;
void printUsageFormat(const char *program)
{
    // The stored text is used as a format, so a literal percent sign in it has to be written
    // twice, and its one conversion must be %s.
    std::printf(usageFormatForHelp, program);
}

// Ends the process here: the program's own exit path may print more, which --help does not want.
[[noreturn]] void finishOption()
{
    // std::exit still runs the handler startProgram registered, so help text that could not be
    // written ends with status 1 instead of 0.
    std::exit(0);
}

void printHelp(const ProgramHelp &help, UsagePrinter printUsage)
{
    if (printUsage != nullptr) {
        printUsage(help.name);
        std::printf("\n");
    }
    std::printf("%s\n\n", help.description);
    std::printf("Example:\n  %s\n\n", help.example);
    std::printf("Options --help and --version, given alone, print this text or the version.\n");
}

// True for the errors write(2) gives on a descriptor that will not take the text.
bool isWriteError(int code)
{
    // A code left by something else, such as ENOTTY from the terminal query, falls to the default
    // and is not reported as the reason.
    switch (code) {
    case ENOSPC: case EDQUOT: case EFBIG: case EIO: case EPIPE: case EBADF: case EINVAL: case EPERM:
    case ECONNRESET: case ENXIO: case EAGAIN: case EINTR:
        return true;
    default:
        return false;
    }
}

// After a failed write stdio drops the buffered text and keeps only a flag, so when the program
// flushed before it ended, the reason can only be the errno that failed write left. Other calls may
// have set errno since (stdio itself asks whether the output is a terminal), so only an error a write
// can give is taken as the reason; anything else reads as an input/output error.
void checkStandardOutput()
{
    // Taken first, since the calls below can overwrite errno and this may be the sole trace of a
    // write that failed earlier.
    const int before = errno;
    errno = 0;
    // The flag has to be read before fclose, after which the stream may no longer be used.
    const bool hadError = std::ferror(stdout) != 0;
    int reason = 0;
    if (std::fflush(stdout) != 0) reason = errno;
    // Closing can fail even when the flush went well. The flush's error wins if both fail, being
    // the earlier one.
    if (std::fclose(stdout) != 0 && reason == 0) reason = errno;
    // Example: a program flushes onto a full disk and goes on. The buffer is now empty, so flush
    // and close succeed and reason is 0, but the flag is set. If errno still holds ENOSPC, that is
    // reported; if a later failed open left ENOENT, the message says EIO.
    if (reason == 0 && hadError) reason = isWriteError(before) ? before : EIO;
    // Nothing went wrong with the output, so the exit status the program chose stands.
    if (reason == 0) return;
    std::fprintf(stderr, "write error on standard output: %s\n", std::strerror(reason));
    // Flushed by hand because _exit does not flush stdio. A plain exit cannot be used in its
    // place: this function runs as an exit handler, and calling exit again from there is
    // undefined.
    std::fflush(stderr);
    ::_exit(1);
}
}  // namespace

const char *veskaVersion()
{
    return VESKA_VERSION;
}

void startProgram(int argc, char **argv, const ProgramHelp &help, UsagePrinter printUsage)
{
    std::atexit(checkStandardOutput);
    // Past a file size limit a write then fails with EFBIG, which every writer reports and cleans up
    // after, instead of the process dying without a word and leaving its temporary.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) return;
    if (std::strcmp(argv[1], "--help") == 0) {
        printHelp(help, printUsage);
        finishOption();
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s (VESKA) %s\n", help.name, veskaVersion());
        finishOption();
    }
}

void startProgram(int argc, char **argv, const ProgramHelp &help, const char *usageFormat)
{
    usageFormatForHelp = usageFormat;
    startProgram(argc, argv, help, printUsageFormat);
}

void startProgram(int argc, char **argv, const ProgramHelp &help)
{
    startProgram(argc, argv, help, UsagePrinter(nullptr));
}

// Unlike printHelp, this calls the printer without a null test, so a program that has no usage
// text cannot use it. The exit handler still runs afterwards if startProgram was called.
void usageExit(UsagePrinter printUsage, const char *program)
{
    printUsage(program);
    std::fflush(stdout);
    std::exit(1);
}

}  // namespace veska
