// SPDX-License-Identifier: GPL-3.0-or-later
// Whole transfers on a descriptor: the few system calls the rest of the suite builds on.
#pragma once

#include <sys/types.h>

#include <cstddef>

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

}  // namespace veska
