// SPDX-License-Identifier: GPL-3.0-or-later
// Whole transfers on a descriptor: the few system calls the rest of the suite builds on.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace veska {

// Reads until count bytes arrived, the file ended or an error occurred. Returns the bytes read, or -1
// with errno set when an error occurred before any byte arrived (as one read() of count bytes would).
ssize_t readFully(int fd, void *dest, size_t count);

// Writes all count bytes, retrying short writes. Returns count, or -1 with errno set.
ssize_t writeFully(int fd, const void *src, size_t count);

// The length of the file behind fd, keeping the current position; -1 with errno set on failure.
off_t fileLength(int fd);

// Moves fd to an absolute offset. Returns false with errno set. A buffered reader or writer over fd
// must be flushed (or made anew) around it: they keep their own idea of the position.
bool seekTo(int fd, off_t offset);

// The offset of fd; -1 with errno set on failure.
off_t currentOffset(int fd);

// Creates (or truncates) a file in place for reading and writing with mode 0666 before the umask.
// The programs' outputs go through output_file.h instead, which never truncates a file in place.
int createOutputFile(const char *path);

// Creates a new file for reading and writing, failing when it already exists.
int createNewOutputFile(const char *path);

// Opens a file read-only.
int openInputFile(const char *path);

// What an open input is, by fstat: the readers take regular files with bytes in them. A directory
// opens but gives no bytes; a FIFO, socket or device (/dev/zero, /dev/null) can neither be sought in
// nor read a second time, which every reader of the suite does.
enum class InputShape { RegularFile, Directory, NotRegular, Empty };
InputShape inputShapeOf(int fd);

// "<path> is a directory\n", "<path> is not a regular file: it cannot be read twice\n" or
// "<path> is empty\n"; "" for a regular file with bytes in it.
std::string inputShapeMessage(InputShape shape, const char *path);

// Ends the run with that message on standard error, status 1, unless fd is a regular file with
// bytes in it (or empty, where an empty file means something: raw samples, none of them); fd is
// closed then.
void refuseUnreadableInput(int fd, const char *path, bool mayBeEmpty = false);

}  // namespace veska
