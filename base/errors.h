// SPDX-License-Identifier: GPL-3.0-or-later
// The suite's way to fail: one message, then the process ends.
//
// Every form that writes to standard error flushes standard output first, so that what the run
// printed before stands before the message when both streams go to one place.
#pragma once

namespace veska {

// text and a newline on standard error, status 1
[[noreturn]] void errorExit(const char *text);
// text, ": " and strerror(errno) on standard error, status 1
[[noreturn]] void sysErrorExit(const char *text);
// a formatted text and a newline on standard error, status 1
[[noreturn]] [[gnu::format(printf, 1, 2)]] void errorExitf(const char *format, ...);
// text on standard error as it is (no newline added), status 1
[[noreturn]] void errorExitAsIs(const char *text);
// a formatted text and a newline on standard error, with an exit status of the caller's choosing
[[noreturn]] [[gnu::format(printf, 2, 3)]] void errorExitWithStatusf(int status, const char *format, ...);
// a formatted text on standard error as it is (no newline added), status 1
[[noreturn]] [[gnu::format(printf, 1, 2)]] void errorExitAsIsf(const char *format, ...);
// a formatted text, printed as it is (no newline added) on standard output after a flush, status 1
[[noreturn]] [[gnu::format(printf, 1, 2)]] void failf(const char *format, ...);
// the same with an exit status of the caller's choosing
[[noreturn]] [[gnu::format(printf, 2, 3)]] void failWithStatusf(int status, const char *format, ...);
// no message of its own, where what the run has to say is already written (on a page); the open
// streams are flushed and closed as at any end
[[noreturn]] void quietExit(int status);

}  // namespace veska
