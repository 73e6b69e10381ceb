// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace veska {

// Periodic Hamming window of n points into window[0..n-1]: symmetric about n/2, w[0] = 0.08.
void hammingWindow(float *window, int n);

}  // namespace veska
