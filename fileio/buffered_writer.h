// SPDX-License-Identifier: GPL-3.0-or-later
// Buffered writing over a descriptor: bytes on disk are those of one write() per value.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace veska {

struct BufferedWriter {
    int fd = -1;
    std::vector<unsigned char> buffer;
    size_t used = 0;
    bool failed = false;  // a flush failed; errno was saved in savedErrno
    int savedErrno = 0;
    // When not 0: after every that many bytes written, their write-out to disk is started. A file of
    // hundreds of megabytes left wholly dirty is written out in one go by the rename that replaces an
    // older one, on the thread that publishes it; started as it grows, that work is done beside the
    // program's own.
    size_t writebackEvery = 0;
    size_t sinceWriteback = 0;
};

constexpr size_t kDefaultWriterBytes = 1 << 16;
// The writeback step for outputs that run to hundreds of megabytes (analyses of long recordings).
constexpr size_t kLargeOutputWritebackBytes = size_t(8) << 20;

BufferedWriter makeWriter(int fd, size_t capacity = kDefaultWriterBytes);

// Queues count bytes. Returns false (errno set) when a flush needed to make room failed; the failure
// stays recorded, and every later call fails too.
bool writerWrite(BufferedWriter &writer, const void *src, size_t count);

// Writes out what is queued. Flush before every seek, before taking the file's length, before close.
bool writerFlush(BufferedWriter &writer);

}  // namespace veska
