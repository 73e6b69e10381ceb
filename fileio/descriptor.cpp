// SPDX-License-Identifier: GPL-3.0-or-later
// Whole transfers on a descriptor.
#include "fileio/descriptor.h"

#include "base/errors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veska {

// Turns single system calls into whole transfers and simple answers about a descriptor. readFully
// and writeFully loop over short counts and restart after EINTR, while fileLength combines
// currentOffset and seekTo to measure without moving. refuseUnreadableInput asks inputShapeOf what
// the input is and lets the text of inputShapeMessage decide whether the run ends.
ssize_t readFully(int fd, void *dest, size_t count)
{
    auto *bytes = static_cast<unsigned char *>(dest);
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd, bytes + done, count - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Bytes already read are delivered first; an error that persists comes back from the
            // next call.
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
            return -1;
        }
        // Zero bytes written sets no errno and could repeat forever, so it is reported as EIO.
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
    // The descriptor now stands at the end, so a failed return makes the whole call fail although
    // the length is known.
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
    // O_EXCL makes the check and the creation one step, so two processes cannot both create the
    // path.
    return ::open(path, O_RDWR | O_CREAT | O_EXCL, 0666);
}

int openInputFile(const char *path)
{
    return ::open(path, O_RDONLY);
}

InputShape inputShapeOf(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) return InputShape::RegularFile;  // the read that follows reports it
    // Directories are not regular files either, so they are tested first to get their own message.
    if (S_ISDIR(st.st_mode)) return InputShape::Directory;
    if (!S_ISREG(st.st_mode)) return InputShape::NotRegular;
    return st.st_size == 0 ? InputShape::Empty : InputShape::RegularFile;
}

std::string inputShapeMessage(InputShape shape, const char *path)
{
    switch (shape) {
    case InputShape::RegularFile: return "";
    case InputShape::Directory: return std::string(path) + " is a directory\n";
    case InputShape::NotRegular: return std::string(path) + " is not a regular file: it cannot be read twice\n";
    case InputShape::Empty: return std::string(path) + " is empty\n";
    }
    return "";
}

void refuseUnreadableInput(int fd, const char *path, bool mayBeEmpty)
{
    const InputShape shape = inputShapeOf(fd);
    // Only a regular file of size zero passes here; /dev/null is NotRegular and is still refused.
    if (shape == InputShape::Empty && mayBeEmpty) return;
    const std::string message = inputShapeMessage(shape, path);
    if (message.empty()) return;
    ::close(fd);
    errorExitAsIs(message.c_str());
}

}  // namespace veska
