// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

namespace veska {

// In-place radix-2 transform of real input held in two float arrays.

// Successive bit-reversed indices for one transform.
struct BitReverseCounter {
    int half;
    int state;
};

BitReverseCounter makeBitReverseCounter(int n);
int nextBitReversed(BitReverseCounter& counter);

// Transforms re (the N = 2^(order+1) input samples) in place; im is overwritten, its contents on
// entry do not matter. Result: X[k] = sum over n of x[n] * e^(+2 pi i n k / N), unscaled, so the
// phase of a real component is atan2(-im[k], re[k]).
void fft(float* re, float* im, int order);

// What fft() works out afresh on every call, worked out once for one length: the exchanges of the
// bit-reversal reordering and every pass's twiddle factors, made by the same recurrence, so that a
// planned transform gives fft()'s results bit for bit.
struct FftPlan {
    int order = 0;
    int swapCount = 0;
    std::unique_ptr<int[]> swaps;        // pairs i < j to exchange, 2 x swapCount
    std::unique_ptr<double[]> cosines;   // pass of span b: its b factors at [b - 1, 2b - 1)
    std::unique_ptr<double[]> sines;
    // For fftEvenBins: where each group of four of the half-length transform starts (N/8, in the
    // order of the inputs that feed them), and the even-numbered factors of the pass of span b at
    // [b/2 - 1, b - 1).
    std::unique_ptr<int[]> evenGroupStarts;
    std::unique_ptr<double[]> evenCosines;
    std::unique_ptr<double[]> evenSines;
};

// False when the memory is not available.
bool makeFftPlan(int order, FftPlan* plan);

// fft(re, im, plan.order), without allocating.
void fft(float* re, float* im, const FftPlan& plan);

// The bins 0, 2, 4, ..., lastBin (even, below N/2) of fft(re, im, plan.order), bit for bit, for about
// half the work: from the second pass on only the butterflies that lead to them are done. The other
// bins are left holding meaningless values.
void fftEvenBins(float* re, float* im, int lastBin, const FftPlan& plan);

}  // namespace veska
