// SPDX-License-Identifier: GPL-3.0-or-later
// Byte arrays for fixtures.
#include "tests/support/bytes.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

// Packs numbers and text into a growing byte vector, reads numbers back from an offset, and moves
// whole arrays to and from disk. Shifts fix the byte order, so the result does not depend on the
// host. Floats travel as their 32-bit pattern through the integer functions. The appenders grow
// the caller's array in place, while the patching functions change a by-value copy and return it.
// Reads and patches go through at(), which throws std::out_of_range past the end.
void appendLe16(Bytes &b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void appendLe32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void appendBe16(Bytes &b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void appendBe32(Bytes &b, uint32_t v)
{
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
void appendBeFloat(Bytes &b, float v)
{
    uint32_t u;
    // Copies the bit pattern without converting the value: 1.0f is 0x3F800000 and is appended as
    // 3F 80 00 00.
    std::memcpy(&u, &v, 4);
    appendBe32(b, u);
}
void appendLeFloat(Bytes &b, float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    appendLe32(b, u);
}
void appendText(Bytes &b, const std::string &text) { b.insert(b.end(), text.begin(), text.end()); }

uint16_t le16At(const Bytes &b, size_t at) { return uint16_t(b.at(at) | b.at(at + 1) << 8); }
uint32_t le32At(const Bytes &b, size_t at)
{
    // Each byte is widened before its shift, because a promoted int could not hold a byte of 0x80
    // or more moved up by 24.
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}
uint32_t be32At(const Bytes &b, size_t at)
{
    return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 |
           uint32_t(b.at(at + 3));
}
uint16_t be16At(const Bytes &b, size_t at) { return uint16_t(b.at(at) << 8 | b.at(at + 1)); }
float beFloatAt(const Bytes &b, size_t at)
{
    const uint32_t u = be32At(b, at);
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}
float leFloatAt(const Bytes &b, size_t at)
{
    const uint32_t u = le32At(b, at);
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

Bytes withLe32At(Bytes b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
    return b;
}
Bytes withBe32At(Bytes b, size_t at, uint32_t v)
{
    // The shift runs 24, 16, 8, 0, so the highest byte lands at the lowest offset.
    for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * (3 - i)));
    return b;
}
Bytes withLe16At(Bytes b, size_t at, uint16_t v)
{
    b.at(at) = uint8_t(v);
    b.at(at + 1) = uint8_t(v >> 8);
    return b;
}
// A length beyond the end gives the whole array, not an error.
Bytes prefix(const Bytes &b, size_t length) { return Bytes(b.begin(), b.begin() + std::min(length, b.size())); }
Bytes concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void writeBytes(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}
void writeText(const std::string &path, const std::string &text) { writeBytes(path, Bytes(text.begin(), text.end())); }
Bytes readBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
bool fileExists(const std::string &path)
{
    struct stat st;
    // True for folders as well as files, since only the success of stat counts.
    return ::stat(path.c_str(), &st) == 0;
}
