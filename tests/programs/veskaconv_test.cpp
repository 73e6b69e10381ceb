// SPDX-License-Identifier: GPL-3.0-or-later
// veskaconv end to end.
#include <gtest/gtest.h>
