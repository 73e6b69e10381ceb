// SPDX-License-Identifier: GPL-3.0-or-later
// atan2 over arrays of doubles, four at a time: within two units in the last place of std::atan2,
// and exactly std::atan2 wherever an argument is zero, infinite or not a number.
#pragma once

#include <cstddef>

namespace veska {

void atan2Many(const double *y, const double *x, double *out, size_t count);

// atan2 over arrays of floats, eight at a time, with exactly the values of std::atan2 on floats: the
// vector form repeats the float operations of the C library's atan2f step for step, and is used only
// where a probe at the first call finds that library's values; arguments outside its plain range
// (zeros, infinities, NaNs, subnormals, x = 1, ratios beyond 2^20 either way) go to std::atan2.
void atan2fMany(const float *y, const float *x, float *out, size_t count);

}  // namespace veska
