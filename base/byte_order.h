// SPDX-License-Identifier: GPL-3.0-or-later
// Byte order of the host and the in-place reversals every file format of the suite goes through.
#pragma once

#include <bit>
#include <cstring>

namespace veska {

inline constexpr bool hostIsLittleEndian = std::endian::native == std::endian::little;

inline void swapBytes2(void *value)
{
    auto *b = static_cast<unsigned char *>(value);
    const unsigned char t = b[0];
    b[0] = b[1];
    b[1] = t;
}

inline void swapBytes4(void *value)
{
    auto *b = static_cast<unsigned char *>(value);
    unsigned char t = b[0];
    b[0] = b[3];
    b[3] = t;
    t = b[1];
    b[1] = b[2];
    b[2] = t;
}

// Eight-byte values: the float64 fields of the interchange formats (SDIF times, ATS files).
inline void swapBytes8(void *value)
{
    auto *b = static_cast<unsigned char *>(value);
    for (int i = 0; i < 4; ++i) {
        const unsigned char t = b[i];
        b[i] = b[7 - i];
        b[7 - i] = t;
    }
}

// Big-endian 4-byte values at an address, for decoders and encoders of analysis data.
inline float loadBigFloat(const unsigned char *bytes)
{
    float v;
    std::memcpy(&v, bytes, 4);
    if (hostIsLittleEndian) swapBytes4(&v);
    return v;
}

inline int loadBigInt32(const unsigned char *bytes)
{
    int v;
    std::memcpy(&v, bytes, 4);
    if (hostIsLittleEndian) swapBytes4(&v);
    return v;
}

inline short loadBigInt16(const unsigned char *bytes)
{
    short v;
    std::memcpy(&v, bytes, 2);
    if (hostIsLittleEndian) swapBytes2(&v);
    return v;
}

inline void storeBigFloat(unsigned char *bytes, float v)
{
    if (hostIsLittleEndian) swapBytes4(&v);
    std::memcpy(bytes, &v, 4);
}

inline void storeBigInt32(unsigned char *bytes, int v)
{
    if (hostIsLittleEndian) swapBytes4(&v);
    std::memcpy(bytes, &v, 4);
}

inline void storeBigInt16(unsigned char *bytes, short v)
{
    if (hostIsLittleEndian) swapBytes2(&v);
    std::memcpy(bytes, &v, 2);
}

}  // namespace veska
