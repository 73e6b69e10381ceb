#pragma once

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
