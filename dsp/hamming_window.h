#pragma once

#include <vector>

// Periodic Hamming window of n points: symmetric about n/2, w[0] = 0.08.
std::vector<float> hammingWindow(int n);
