// SPDX-License-Identifier: GPL-3.0-or-later
// Shared pieces of the fuzz targets.
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "fileio/descriptor.h"

using namespace veska;

// Serves input bytes through an in-memory file and builds seed files piece by piece. Each appender
// adds at the end of the vector, so the order of calls is the file layout. Integers are split by
// shifts, which keeps the bytes the same on any machine.
int memoryFileDescriptor(const uint8_t *data, size_t size)
{
    const int fd = ::memfd_create("fuzz-input", 0);
    // Writing leaves the offset behind the last byte; without the seek a reader would meet end of
    // file at once.
    if (fd < 0 || writeFully(fd, data, size) < 0 || !seekTo(fd, 0)) std::abort();
    return fd;
}

// Valid only while fd stays open.
std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

void putBe16(FuzzBytes &b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void putBe32(FuzzBytes &b, uint32_t v)
{
    // Highest byte first: 0x2e736e64 goes out as 2e 73 6e 64.
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
void putBeFloat(FuzzBytes &b, float v)
{
    uint32_t u;
    // Copies the bit pattern, not the value: 1.0f becomes 3f 80 00 00.
    std::memcpy(&u, &v, 4);
    putBe32(b, u);
}
void putLe16(FuzzBytes &b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void putLe32(FuzzBytes &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void putText(FuzzBytes &b, const char *text) { b.insert(b.end(), text, text + std::strlen(text) + 1); }
void putChars(FuzzBytes &b, const char *text)
{
    for (; *text != 0; ++text) b.push_back(uint8_t(*text));
}

FuzzBytes seedHeader(const char *format, float sampleRate, float fundamental, float framePeriod, int32_t fftLength,
                     int32_t harmonicCount, int32_t frameCount)
{
    FuzzBytes b;
    // An empty text still takes one byte, its NUL.
    for (int t = 0; t < 7; ++t) putText(b, "");
    putText(b, format);
    putText(b, "");
    putText(b, "Tue Dec 22 02:53:14 2026\n");
    putBeFloat(b, 1.0f);
    putBeFloat(b, sampleRate);
    putBeFloat(b, frameCount * framePeriod);
    putBeFloat(b, 20000.0f);
    putBeFloat(b, fundamental);
    putBeFloat(b, framePeriod);
    putBe32(b, uint32_t(fftLength));
    putBe32(b, uint32_t(harmonicCount));
    putBe32(b, 1);
    putBe32(b, uint32_t(frameCount));
    return b;
}
