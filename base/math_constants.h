// SPDX-License-Identifier: GPL-3.0-or-later
// π and 2π, once for the whole suite, as the nearest doubles; a float use rounds them once more.
#pragma once

#include <numbers>

namespace veska {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kTwoPi = 2.0 * std::numbers::pi;

}  // namespace veska
