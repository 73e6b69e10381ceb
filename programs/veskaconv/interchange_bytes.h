// SPDX-License-Identifier: GPL-3.0-or-later
// Byte codecs of the interchange formats' fields, in both byte orders, and a byte buffer to build
// a file in before it is written.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/byte_order.h"

using ByteBuffer = std::vector<unsigned char>;

inline void putBig32(ByteBuffer &out, uint32_t v)
{
    unsigned char b[4];
    veska::storeBigInt32(b, int(v));
    out.insert(out.end(), b, b + 4);
}
inline void putBigFloat(ByteBuffer &out, float v)
{
    unsigned char b[4];
    veska::storeBigFloat(b, v);
    out.insert(out.end(), b, b + 4);
}
inline void putChars(ByteBuffer &out, const char *four)
{
    out.insert(out.end(), four, four + 4);
}
// A double in big-endian (bigEndian) or little-endian order.
inline void putDouble(ByteBuffer &out, double v, bool bigEndian)
{
    if (veska::hostIsLittleEndian == bigEndian) veska::swapBytes8(&v);
    const auto *b = reinterpret_cast<const unsigned char *>(&v);
    out.insert(out.end(), b, b + 8);
}
inline void putHost16(ByteBuffer &out, int16_t v)
{
    const auto *b = reinterpret_cast<const unsigned char *>(&v);
    out.insert(out.end(), b, b + 2);
}

inline uint32_t getBig32(const unsigned char *p) { return uint32_t(veska::loadBigInt32(p)); }
inline float getBigFloat(const unsigned char *p) { return veska::loadBigFloat(p); }
inline double getDouble(const unsigned char *p, bool bigEndian)
{
    double v;
    std::memcpy(&v, p, 8);
    if (veska::hostIsLittleEndian == bigEndian) veska::swapBytes8(&v);
    return v;
}
