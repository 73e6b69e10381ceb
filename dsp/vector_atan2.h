// SPDX-License-Identifier: GPL-3.0-or-later
// atan2 over arrays of doubles, four at a time: within two units in the last place of std::atan2,
// and exactly std::atan2 wherever an argument is zero, infinite or not a number.
#pragma once

#include <cstddef>

namespace veska {

void atan2Many(const double *y, const double *x, double *out, size_t count);

}  // namespace veska
