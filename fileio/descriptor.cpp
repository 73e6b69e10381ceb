// SPDX-License-Identifier: GPL-3.0-or-later
// Whole transfers on a descriptor.
#include "fileio/descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace veska {

// Wraps the POSIX calls for reading, writing, seeking and opening. The two transfer loops go on
// after short counts and interrupted calls, so callers need not loop themselves; failures are
// reported through the return value and errno.
ssize_t readFully(int fd, void *dest, size_t count)
{
    auto *bytes = static_cast<unsigned char *>(dest);
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd, bytes + done, count - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            // The bytes that did arrive are returned as a short count, which looks the same as the
            // end of the file.
            if (done > 0) break;
            return -1;
        }
        if (got == 0) break;
        done += size_t(got);
    }
    return ssize_t(done);
}

ssize_t writeFully(int fd, const void *src, size_t count)
{
    const auto *bytes = static_cast<const unsigned char *>(src);
    size_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(fd, bytes + done, count - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            // Unlike readFully, this reports failure even when some bytes were written, and the
            // descriptor has then moved past them.
            return -1;
        }
        // A write that takes nothing would repeat this loop forever, so it is turned into an I/O
        // error.
        if (put == 0) {
            errno = EIO;
            return -1;
        }
        done += size_t(put);
    }
    return ssize_t(done);
}

off_t fileLength(int fd)
{
    const off_t here = currentOffset(fd);
    if (here < 0) return -1;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return -1;
    // A length found without getting back to the old position counts as failure, because the
    // descriptor would be left at the end.
    if (!seekTo(fd, here)) return -1;
    return end;
}

bool seekTo(int fd, off_t offset) { return ::lseek(fd, offset, SEEK_SET) >= 0; }

off_t currentOffset(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

int createOutputFile(const char *path)
{
    return ::open(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
}

int createNewOutputFile(const char *path)
{
    return ::open(path, O_RDWR | O_CREAT | O_EXCL, 0666);
}

int openInputFile(const char *path)
{
    return ::open(path, O_RDONLY);
}

}  // namespace veska
