// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis parameters harmex derives from the fundamental and the signal's sample rate.
#pragma once

struct AnalysisParameters {
    double sampleRateHz = 0;        // SR of the input signal
    float fundamentalHz = 0;        // f0
    int fftLength = 0;              // N: one frame spans two periods of f0 at the analysis rate
    int fftOrder = 0;               // log2 N - 1, as fft() takes it
    float interpFactor = 0;         // R: analysis sample rate / SR
    int hopSamples = 0;             // N / 4 analysis samples: half a period of f0
    float framePeriodSeconds = 0;   // T
    int harmonicCount = 0;          // H: harmonics below SR / 2 that fit in the frame
};

// Beyond this a header's rate, not the sound, sets the work: a short file that claims 2^31 - 1 Hz
// would make every frame a transform of millions of points. It also keeps N and every index derived
// from it inside an int. Fundamentals below 0.08 Hz at 44.1 kHz need more.
constexpr int kMaxFftLength = 1 << 20;

// Beyond this the reader would write millions of frames for every input sample (and an infinite
// factor would never read one): a fundamental of hundreds of thousands of times the sample rate.
constexpr float kMaxInterpFactor = 1 << 20;

enum class ParameterStatus { Ok, FftTooLong, FundamentalTooHigh };

// Derives N, order, R, T and H from SR and f0 (both positive), in that order, with the precision each
// value is stored in.
ParameterStatus deriveAnalysisParameters(double sampleRateHz, float fundamentalHz, AnalysisParameters *parameters);

// The amplitude factor of "simple" records: the bin magnitude of a Hamming-windowed sinusoid of
// amplitude 1 is 0.27 N.
float simpleAmplitudeScale(int fftLength);
