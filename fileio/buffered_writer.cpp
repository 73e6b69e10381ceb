// SPDX-License-Identifier: GPL-3.0-or-later
// Buffered writing over a descriptor.
#include "fileio/buffered_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fileio/descriptor.h"

namespace veska {

// Gathers small writes in one buffer and passes them to the descriptor through writeFully when the
// next does not fit, so bytes reach the file in call order. Both writerFlush and the direct path
// of writerWrite report finished transfers to noteWritten, which counts them towards the next
// write-out. The first failed transfer is recorded with its errno, and later calls repeat it.
BufferedWriter makeWriter(int fd, size_t capacity)
{
    BufferedWriter writer;
    writer.fd = fd;
    writer.buffer.resize(std::max<size_t>(capacity, 16));
    return writer;
}

// Only a hint: a descriptor that cannot seek or take it (a pipe, another system) just goes without.
static void noteWritten(BufferedWriter &writer, size_t count)
{
    if (writer.writebackEvery == 0) return;
    writer.sinceWriteback += count;
    if (writer.sinceWriteback < writer.writebackEvery) return;
#ifdef __linux__
    // A pipe makes lseek set errno, which a successful write must not pass on.
    const int saved = errno;
    const off_t end = lseek(writer.fd, 0, SEEK_CUR);
    if (end > 0) {
        const off_t start = end > off_t(writer.sinceWriteback) ? end - off_t(writer.sinceWriteback) : 0;
        sync_file_range(writer.fd, start, end - start, SYNC_FILE_RANGE_WRITE);
    }
    errno = saved;
#endif
    writer.sinceWriteback = 0;
}

bool writerFlush(BufferedWriter &writer)
{
    if (writer.failed) {
        errno = writer.savedErrno;
        return false;
    }
    if (writer.used == 0) return true;
    if (writeFully(writer.fd, writer.buffer.data(), writer.used) < 0) {
        // Part of the buffer may already be in the file, so a second attempt could write it twice.
        writer.failed = true;
        writer.savedErrno = errno;
        return false;
    }
    noteWritten(writer, writer.used);
    writer.used = 0;
    return true;
}

bool writerWrite(BufferedWriter &writer, const void *src, size_t count)
{
    if (writer.failed) {
        errno = writer.savedErrno;
        return false;
    }
    if (count == 0) return true;  // src may then be null, which memcpy must never see
    const auto *bytes = static_cast<const unsigned char *>(src);
    if (count > writer.buffer.size() - writer.used) {
        if (!writerFlush(writer)) return false;
        // With 65536 bytes of buffer and 65000 used, 1000 more are queued after the flush, while
        // 70000 go straight out.
        if (count >= writer.buffer.size()) {
            if (writeFully(writer.fd, bytes, count) < 0) {
                writer.failed = true;
                writer.savedErrno = errno;
                return false;
            }
            noteWritten(writer, count);
            return true;
        }
    }
    std::memcpy(writer.buffer.data() + writer.used, bytes, count);
    writer.used += count;
    return true;
}

}  // namespace veska
