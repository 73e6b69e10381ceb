// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/vector_atan2.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/math_constants.h"
#include "base/vector_clones.h"

namespace veska {

namespace {

typedef double Doubles4 __attribute__((vector_size(32)));
typedef int64_t Longs4 __attribute__((vector_size(32)));

// The arctangent of t >= 0 by a rational function on three ranges: up to 0.66 directly, beyond
// tan(3 pi / 8) as pi/2 - atan(1/t), between as pi/4 + atan((t - 1)/(t + 1)). The low part of pi/2
// (the bits a double of pi/2 leaves out) goes in before the high part, so the sum rounds once.
inline void atanOfNonNegative(const Doubles4 &t, Doubles4 &angle)
{
    constexpr double kTan3PiOver8 = 2.41421356237309504880;
    constexpr double kPiOver2 = 1.57079632679489661923;
    constexpr double kPiOver4 = 0.78539816339744830962;
    constexpr double kPiOver2Low = 6.123233995736765886130e-17;
    const Longs4 beyond = t > kTan3PiOver8;
    const Longs4 between = (t > 0.66) & ~beyond;
    const Doubles4 zero = {0, 0, 0, 0};
    const Doubles4 one = zero + 1.0;
    // Lanes that take another range still compute these; their infinities are never selected.
    const Doubles4 x = beyond ? -one / t : (between ? (t - 1.0) / (t + 1.0) : t);
    const Doubles4 base = beyond ? zero + kPiOver2 : (between ? zero + kPiOver4 : zero);
    const Doubles4 low = beyond ? zero + kPiOver2Low : (between ? zero + 0.5 * kPiOver2Low : zero);
    const Doubles4 z = x * x;
    const Doubles4 p = (((-8.750608600031904122785e-1 * z - 1.615753718733365076637e1) * z -
                         7.500855792314704667340e1) * z - 1.228866684490136173410e2) * z -
                       6.485021904942025371773e1;
    const Doubles4 q = ((((z + 2.485846490142306297962e1) * z + 1.650270098316988542046e2) * z +
                         4.328810604912902668951e2) * z + 4.853903996359136964868e2) * z +
                       1.945506571482613964425e2;
    angle = base + ((x * (z * p / q) + x) + low);
}

inline void load4(const double *p, Doubles4 &v)
{
    std::memcpy(&v, p, sizeof v);
}

inline bool allLanes(const Longs4 &mask)
{
    return (mask[0] & mask[1] & mask[2] & mask[3]) != 0;
}

}  // namespace

VESKA_VECTOR_CLONES
void atan2Many(const double *y, const double *x, double *out, size_t count)
{
    constexpr double kPiLow = 1.2246467991473532e-16;
    const double infinity = INFINITY;
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Doubles4 yv, xv;
        load4(y + i, yv);
        load4(x + i, xv);
        const Doubles4 ay = yv < 0 ? -yv : yv, ax = xv < 0 ? -xv : xv;
        // Zeros keep their signs' meaning, and infinities and NaNs their own rules: std::atan2 has them.
        if (!allLanes((ay > 0) & (ax > 0) & (ay < infinity) & (ax < infinity))) {
            for (size_t k = i; k < i + 4; ++k) out[k] = std::atan2(y[k], x[k]);
            continue;
        }
        Doubles4 a;
        atanOfNonNegative(ay / ax, a);
        // Left of the axis the angle is pi less the one to the right.
        const Doubles4 angle = xv < 0 ? (kPi - a) + kPiLow : a;
        const Doubles4 signedAngle = yv < 0 ? -angle : angle;
        std::memcpy(out + i, &signedAngle, sizeof signedAngle);
    }
    for (; i < count; ++i) out[i] = std::atan2(y[i], x[i]);
}

namespace {

typedef float Floats8 __attribute__((vector_size(32)));
typedef int32_t Ints8 __attribute__((vector_size(32)));

constexpr float floatOfBits(uint32_t bits)
{
    return __builtin_bit_cast(float, bits);
}

// The arctangent of t > 0 in float arithmetic, by the reduction to five ranges, the odd and even
// halves of the polynomial and the high and low parts of the ranges' base angles of glibc's atanf;
// operations and their order are the same, so the roundings are too.
__attribute__((always_inline)) inline void atanfOfPositive(const Floats8 &t, Floats8 &angle)
{
    const Floats8 one = Floats8{} + 1.0f;
    Ints8 bits;
    std::memcpy(&bits, &t, sizeof bits);
    const Ints8 r0 = bits >= 0x3ee00000;  // 7/16
    const Ints8 r1 = bits >= 0x3f300000;  // 11/16
    const Ints8 r2 = bits >= 0x3f980000;  // 19/16
    const Ints8 r3 = bits >= 0x401c0000;  // 39/16
    // Each lane takes the reduction of its range; the others are computed and passed over.
    const Floats8 x0 = (2.0f * t - one) / (2.0f + t);
    const Floats8 x1 = (t - one) / (t + one);
    const Floats8 x2 = (t - 1.5f) / (one + 1.5f * t);
    const Floats8 x3 = -one / t;
    const Floats8 x = r3 ? x3 : (r2 ? x2 : (r1 ? x1 : (r0 ? x0 : t)));
    const Floats8 z = x * x;
    const Floats8 w = z * z;
    const Floats8 s1 =
        z * (floatOfBits(0x3eaaaaab) +
             w * (floatOfBits(0x3e124925) +
                  w * (floatOfBits(0x3dba2e6e) +
                       w * (floatOfBits(0x3d886b35) + w * (floatOfBits(0x3d4bda59) + w * floatOfBits(0x3c8569d7))))));
    const Floats8 s2 =
        w * (floatOfBits(0xbe4ccccd) +
             w * (floatOfBits(0xbde38e38) +
                  w * (floatOfBits(0xbd9d8795) + w * (floatOfBits(0xbd6ef16b) + w * floatOfBits(0xbd15a221)))));
    const Floats8 zero = Floats8{};
    const Floats8 hi = r3 ? zero + floatOfBits(0x3fc90fda)
                          : (r2 ? zero + floatOfBits(0x3f7b985e)
                                : (r1 ? zero + floatOfBits(0x3f490fda) : zero + floatOfBits(0x3eed6338)));
    const Floats8 lo = r3 ? zero + floatOfBits(0x33a22168)
                          : (r2 ? zero + floatOfBits(0x33140fb4)
                                : (r1 ? zero + floatOfBits(0x33222168) : zero + floatOfBits(0x31ac3769)));
    const Floats8 sum = x * (s1 + s2);
    const Floats8 reduced = hi - ((sum - lo) - x);
    const Floats8 direct = x - sum;
    angle = r0 ? reduced : direct;
}

// Whole groups of eight only; atan2fMany pads the rest.
VESKA_VECTOR_CLONES
void atan2fEight(const float *y, const float *x, float *out, size_t count)
{
    constexpr float kPi = floatOfBits(0x40490fdb);
    constexpr float kPiLow = floatOfBits(0xb3bbbd2e);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        Floats8 yv, xv;
        std::memcpy(&yv, y + i, sizeof yv);
        std::memcpy(&xv, x + i, sizeof xv);
        Ints8 yb, xb;
        std::memcpy(&yb, &yv, sizeof yb);
        std::memcpy(&xb, &xv, sizeof xb);
        const Ints8 ye = (yb >> 23) & 0xff, xe = (xb >> 23) & 0xff;
        const Ints8 k = ye - xe;
        // Normal and finite, x not 1, and no ratio near the ends of the range, where the library
        // takes shortcuts of its own.
        const Ints8 plain = (ye > 0) & (ye < 0xff) & (xe > 0) & (xe < 0xff) & (xv != 1.0f) & (k <= 20) & (k >= -20);
        bool all = true;
        for (int lane = 0; lane < 8; ++lane) all = all && plain[lane];
        if (!all) {
            for (size_t j = i; j < i + 8; ++j) out[j] = std::atan2(y[j], x[j]);
            continue;
        }
        const Floats8 q = yv / xv;
        Floats8 a;
        atanfOfPositive(q < 0 ? -q : q, a);
        const Floats8 right = yv < 0 ? -a : a;
        const Floats8 left = yv < 0 ? (a - kPiLow) - kPi : kPi - (a - kPiLow);
        const Floats8 angle = xv < 0 ? left : right;
        std::memcpy(out + i, &angle, sizeof angle);
    }
}

// Whether the library's atan2f is the one reproduced above: arguments over every range and
// quadrant. A correctly rounded atan2f differs on about one in seven; even a variant of this one
// with a single coefficient one unit off differs on one in three hundred, which 4096 probes
// miss with a chance below one in a million.
bool libraryMatches()
{
    constexpr size_t kProbes = 4096;
    std::vector<float> y(kProbes), x(kProbes), mine(kProbes);
    uint32_t state = 12345;
    for (size_t i = 0; i < kProbes; ++i) {
        state = state * 1664525u + 1013904223u;
        const float a = float(state >> 8) * 0x1p-24f;
        state = state * 1664525u + 1013904223u;
        const float b = float(state >> 8) * 0x1p-24f;
        y[i] = (i & 1 ? -1.0f : 1.0f) * (a + 0.01f) * float(1 << (i % 7));
        x[i] = (i & 2 ? -1.0f : 1.0f) * (b + 0.01f) * float(1 << (i % 5));
    }
    atan2fEight(y.data(), x.data(), mine.data(), kProbes);
    for (size_t i = 0; i < kProbes; ++i)
        if (__builtin_bit_cast(uint32_t, mine[i]) != __builtin_bit_cast(uint32_t, std::atan2(y[i], x[i]))) return false;
    return true;
}

}  // namespace

void atan2fMany(const float *y, const float *x, float *out, size_t count)
{
    static const bool vectorMatches = libraryMatches();
    if (vectorMatches) {
        const size_t whole = count - count % 8;
        atan2fEight(y, x, out, whole);
        if (whole == count) return;
        // The last few padded out to eight with arguments of the plain kind.
        float yTail[8] = {1, 1, 1, 1, 1, 1, 1, 1}, xTail[8] = {2, 2, 2, 2, 2, 2, 2, 2}, outTail[8];
        std::memcpy(yTail, y + whole, (count - whole) * sizeof(float));
        std::memcpy(xTail, x + whole, (count - whole) * sizeof(float));
        atan2fEight(yTail, xTail, outTail, 8);
        std::memcpy(out + whole, outTail, (count - whole) * sizeof(float));
        return;
    }
    for (size_t i = 0; i < count; ++i) out[i] = std::atan2(y[i], x[i]);
}

}  // namespace veska
