// SPDX-License-Identifier: GPL-3.0-or-later
// Buffered reading over a descriptor.
#include "fileio/buffered_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "fileio/descriptor.h"

namespace veska {

// Serves small reads from a buffer filled in large transfers, while requests at least as big as
// the buffer go straight to the caller's memory. The descriptor runs ahead of the reader: it
// stands at bufferStart + filled, while the next byte delivered is at bufferStart + next. Reads,
// refills and seeks all keep this relation, so the descriptor must not be moved by others in
// between.
BufferedReader makeReader(int fd, size_t capacity)
{
    BufferedReader reader;
    reader.fd = fd;
    reader.buffer.resize(std::max<size_t>(capacity, 16));
    const off_t here = ::lseek(fd, 0, SEEK_CUR);
    reader.bufferStart = here < 0 ? 0 : here;
    return reader;
}

// Refills the buffer from the descriptor's position; returns the bytes now available or -1.
static ssize_t refill(BufferedReader &reader)
{
    // The old contents are stepped over before filled is cleared; the other order would lose their
    // length and shift every later offset.
    reader.bufferStart += off_t(reader.filled);
    reader.next = 0;
    reader.filled = 0;
    const ssize_t got = readFully(reader.fd, reader.buffer.data(), reader.buffer.size());
    if (got < 0) return -1;
    reader.filled = size_t(got);
    return got;
}

ssize_t readerRead(BufferedReader &reader, void *dest, size_t count)
{
    auto *out = static_cast<unsigned char *>(dest);
    size_t done = 0;
    while (done < count) {
        if (reader.next == reader.filled) {
            // Large requests bypass the buffer once it is empty.
            if (count - done >= reader.buffer.size()) {
                reader.bufferStart += off_t(reader.filled);
                reader.next = reader.filled = 0;
                const ssize_t got = readFully(reader.fd, out + done, count - done);
                // Bytes already copied are reported as a short count, since returning -1 would
                // hide that they were consumed.
                if (got < 0) return done > 0 ? ssize_t(done) : -1;
                reader.bufferStart += got;
                done += size_t(got);
                // readFully has already looped, so a short result here means the end of the file
                // or an error after some bytes.
                break;
            }
            const ssize_t got = refill(reader);
            if (got < 0) return done > 0 ? ssize_t(done) : -1;
            if (got == 0) break;
        }
        const size_t take = std::min(count - done, reader.filled - reader.next);
        std::memcpy(out + done, reader.buffer.data() + reader.next, take);
        reader.next += take;
        done += take;
    }
    return ssize_t(done);
}

off_t readerTell(const BufferedReader &reader)
{
    return reader.bufferStart + off_t(reader.next);
}

bool readerSeek(BufferedReader &reader, off_t offset)
{
    if (offset < 0) {
        errno = EINVAL;
        return false;
    }
    // The end of the buffer counts as inside: with bufferStart 100 and filled 50, offset 150 sets
    // next to 50, and the following read refills from where the descriptor already stands.
    if (offset >= reader.bufferStart && offset <= reader.bufferStart + off_t(reader.filled)) {
        reader.next = size_t(offset - reader.bufferStart);
        return true;
    }
    if (::lseek(reader.fd, offset, SEEK_SET) < 0) return false;
    reader.bufferStart = offset;
    reader.next = reader.filled = 0;
    return true;
}

bool readerSkip(BufferedReader &reader, off_t count)
{
    return readerSeek(reader, readerTell(reader) + count);
}

}  // namespace veska
