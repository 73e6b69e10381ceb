// SPDX-License-Identifier: GPL-3.0-or-later
// The suite's error exits.
#include "base/errors.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace veska {

void sysErrorExit(const char *text)
{
    // Taken before the flush, since fflush may set errno itself and the message would then give
    // the wrong reason.
    const int saved = errno;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", text, std::strerror(saved));
    std::exit(1);
}

// Takes a va_list so that the variadic exits can share it; only the status and the closing newline
// differ between them.
[[noreturn]] static void vexitOnStderr(int status, const char *format, va_list args, bool addNewline)
{
    std::fflush(stdout);
    std::vfprintf(stderr, format, args);
    if (addNewline) std::fputc('\n', stderr);
    std::exit(status);
}

void errorExitf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vexitOnStderr(1, format, args, true);
}

void errorExitWithStatusf(int status, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vexitOnStderr(status, format, args, true);
}

void errorExit(const char *text)
{
    // Passed through "%s" so that a percent sign in text, as in "50% done", prints as it stands.
    errorExitf("%s", text);
}

void errorExitAsIs(const char *text)
{
    errorExitAsIsf("%s", text);
}

void errorExitAsIsf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vexitOnStderr(1, format, args, false);
}

[[noreturn]] static void vfailWithStatus(int status, const char *format, va_list args)
{
    // Joins earlier output in the same stdout buffer, so order holds without a flush first.
    std::vfprintf(stdout, format, args);
    std::fflush(stdout);
    std::exit(status);
}

void failf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfailWithStatus(1, format, args);
}

void failWithStatusf(int status, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfailWithStatus(status, format, args);
}

// Handlers set with atexit still run, so after startProgram a failed standard output turns even
// status 0 into 1.
void quietExit(int status) { std::exit(status); }

}  // namespace veska
