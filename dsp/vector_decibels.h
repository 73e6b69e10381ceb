// SPDX-License-Identifier: GPL-3.0-or-later
// Decibels of squared magnitudes over arrays: float(10 log10(double(p))) for each p, exactly the value
// std::log10 gives one at a time, four at a time wherever that value can be decided without it.
#pragma once

#include <cstddef>

namespace veska {

// The dB value of one squared magnitude, through the C library.
float powerDb(float power);

// out[i] = powerDb(power[i]); out may be power.
void powerDbMany(const float *power, float *out, size_t count);

}  // namespace veska
