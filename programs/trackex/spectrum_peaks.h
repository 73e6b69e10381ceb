// trackex's short-time spectrum: sample buffer, pre-emphasis, Kaiser window placed zero-phase, FFT,
// and the peaks above the floor with their interpolated amplitude, frequency and phase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/fft.h"

struct SoundInput;

constexpr int kHopSamples = 128;
constexpr double kKaiserAlpha = 2.0;
constexpr float kEmphasis = 0.95f;
constexpr float kFloorBelowMaxDb = 50.0f;

struct SpectrumPeak {
    float amp = 0;    // twice the magnitude of the interpolated spectrum value
    float freq = 0;   // Hz
    float phase = 0;  // argument of the interpolated transform output
};

struct SpectrumAnalyser {
    int order = 0;         // log2(fftLength) - 1, as the transform takes it
    int fftLength = 0;     // N
    int windowLength = 0;  // W = N/2 - 1
    float sampleRateHz = 0;
    float thresholdDb = 0;
    std::vector<float> window;  // Kaiser, sums to 1
    // The input from the current frame's first sample on: at least 2N samples at frameStart, and
    // room behind them for hops to come, so that a frame is always one contiguous run.
    std::vector<float> samples;
    size_t frameStart = 0;
    float emphasisMemory = 0;   // the last sample of the previous frame's window
    std::vector<float> re, im;  // the transform buffers
    FftPlan plan;               // the transform's exchanges and factors, worked out once
    std::vector<float> power;   // |X[j]|^2 for j < N/2
};

// Sets up the buffers for an FFT of 2^(order+1) points; the samples start zeroed. False when the
// memory for the transform's plan is not available.
bool makeSpectrumAnalyser(int order, float sampleRateHz, float thresholdDb, SpectrumAnalyser &analyser);

// Reads the first 2N samples; positions past the end of the input stay zero.
void fillFirstSamples(SpectrumAnalyser &analyser, SoundInput &input);

// Windows the current frame into the transform buffers (zero-phase, pre-emphasised), then moves
// one hop on, reading the next hop's samples from input (zeros past its end).
void loadFrame(SpectrumAnalyser &analyser, SoundInput &input);

// Transforms the loaded frame and picks its peaks, in increasing frequency, into peaks.
void analyseLoadedFrame(SpectrumAnalyser &analyser, std::vector<SpectrumPeak> &peaks);

// The dB value of a bin's squared magnitude, as the floor and the interpolation see it.
float binDb(float power);

// Peak picking on a transform already computed: re and im hold N values (N = 2 * power.size()),
// power receives |X[j]|^2 for j < N/2. Only comparisons decide the peaks; dB values are taken for
// the maximum and the three bins around each peak.
void pickPeaks(const float *re, const float *im, std::vector<float> &power, float sampleRateHz,
               float thresholdDb, std::vector<SpectrumPeak> &peaks);
