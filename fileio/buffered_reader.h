// SPDX-License-Identifier: GPL-3.0-or-later
// Buffered reading over a descriptor, behaving like one read() per request without its cost.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace veska {

struct BufferedReader {
    int fd = -1;
    std::vector<unsigned char> buffer;
    size_t next = 0;    // first unread byte in buffer
    size_t filled = 0;  // bytes of buffer holding file data
    off_t bufferStart = 0;  // file offset of buffer[0]
};

constexpr size_t kDefaultReaderBytes = 1 << 16;

// Starts reading at the descriptor's current position.
BufferedReader makeReader(int fd, size_t capacity = kDefaultReaderBytes);

// Delivers up to count bytes: fewer only at the end of the file. Returns the bytes delivered, or -1
// with errno set when the system reported an error before any byte could be delivered.
ssize_t readerRead(BufferedReader &reader, void *dest, size_t count);

// The file offset of the next byte readerRead delivers.
off_t readerTell(const BufferedReader &reader);

// Moves to an absolute offset (kept buffered when it lies in the buffer). Returns false with errno set.
bool readerSeek(BufferedReader &reader, off_t offset);

// Skips count bytes forward, like lseek(SEEK_CUR). Returns false with errno set.
bool readerSkip(BufferedReader &reader, off_t count);

}  // namespace veska
