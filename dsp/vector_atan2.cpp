// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/vector_atan2.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/math_constants.h"
#include "dsp/fft.h"  // VESKA_VECTOR_CLONES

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

}  // namespace veska
