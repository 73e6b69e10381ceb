// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/vector_decibels.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/vector_clones.h"

namespace veska {

float powerDb(float power)
{
    return float(10.0 * std::log10(double(power)));
}

namespace {

typedef double Doubles4 __attribute__((vector_size(32)));
typedef float Floats4 __attribute__((vector_size(16)));
typedef int32_t Ints4 __attribute__((vector_size(16)));

// Relative error allowed for the double value below and for the library's, together. Ours is
// within a few parts in 1e15 (series cut after z^8 / 17 with z <= 0.0295, about 20 roundings),
// the library's within one or two units in the last place: a margin of over a hundred times.
constexpr double kRelativeBound = 1e-12;

// 10 log10(p) for positive normal floats p, in double, within kRelativeBound / 100. p = 2^e m with m
// in [sqrt(1/2), sqrt(2)); ln m = 2 atanh(s) with s = (m - 1) / (m + 1), |s| <= 0.1716. The exponent
// and mantissa come from the float's own bits, which keeps the work in 32-bit lanes until m is exact
// in double.
__attribute__((always_inline)) inline void tenLog10(const Floats4 &p, Doubles4 &db)
{
    Ints4 bits;
    std::memcpy(&bits, &p, sizeof bits);
    Ints4 e = ((bits >> 23) & 0xff) - 127;
    const Ints4 mantissaBits = (bits & 0x007fffff) | 0x3f800000;
    Floats4 m;
    std::memcpy(&m, &mantissaBits, sizeof m);
    const Ints4 high = m > 1.41421356f;  // below sqrt(2) in float: either side of it serves
    m = high ? m * 0.5f : m;
    e -= high;  // high is -1 where set
    const Doubles4 f = __builtin_convertvector(m, Doubles4) - 1.0;
    const Doubles4 s = f / (f + 2.0);
    const Doubles4 z = s * s;
    const Doubles4 series =
        1.0 + z * (1.0 / 3 + z * (1.0 / 5 + z * (1.0 / 7 + z * (1.0 / 9 + z * (1.0 / 11 + z * (1.0 / 13 + z * (1.0 / 15 + z * (1.0 / 17))))))));
    const Doubles4 ln = __builtin_convertvector(e, Doubles4) * 0.69314718055994530942 + 2.0 * s * series;
    db = ln * 4.34294481903251827651;  // 10 / ln 10
}

// The four results as floats, and a mask of the lanes whose float the bound does not settle.
__attribute__((always_inline)) inline Ints4 decibelsOrDoubt(const Floats4 &power, Floats4 &out)
{
    Doubles4 v;
    tenLog10(power, v);
    const Doubles4 margin = (v < 0 ? -v : v) * kRelativeBound;
    const Floats4 low = __builtin_convertvector(v - margin, Floats4);
    const Floats4 high = __builtin_convertvector(v + margin, Floats4);
    out = low;
    // Every value within the bound rounds to the same float: so does the library's.
    return low != high;
}

// Whole groups of four only; powerDbMany pads the rest.
VESKA_VECTOR_CLONES
void powerDbFours(const float *power, float *out, size_t count)
{
    constexpr float kSmallestNormal = 1.17549435e-38f, kLargest = 3.40282347e38f;
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Floats4 p;
        std::memcpy(&p, power + i, sizeof p);
        // Zeros, subnormals, infinities, NaNs and negative values are the library's to answer.
        const Ints4 plain = (p >= kSmallestNormal) & (p <= kLargest);
        Floats4 db;
        const Ints4 doubt = decibelsOrDoubt(p, db) | ~plain;
        for (int lane = 0; lane < 4; ++lane)
            if (doubt[lane]) db[lane] = powerDb(p[lane]);
        std::memcpy(out + i, &db, sizeof db);
    }
}

}  // namespace

void powerDbMany(const float *power, float *out, size_t count)
{
    const size_t whole = count - count % 4;
    powerDbFours(power, out, whole);
    if (whole == count) return;
    float tail[4] = {1, 1, 1, 1};
    std::memcpy(tail, power + whole, (count - whole) * sizeof(float));
    powerDbFours(tail, tail, 4);
    std::memcpy(out + whole, tail, (count - whole) * sizeof(float));
}

}  // namespace veska
