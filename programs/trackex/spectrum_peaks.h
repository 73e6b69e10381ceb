// SPDX-License-Identifier: GPL-3.0-or-later
// trackex's short-time spectrum: sample buffer, pre-emphasis, Kaiser window placed zero-phase, FFT,
// and the peaks above the floor with their interpolated amplitude, frequency and phase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/track_frame.h"
#include "dsp/real_fft.h"

namespace veska { struct SoundInput; }

constexpr double kKaiserAlpha = 2.0;
constexpr float kEmphasis = float(veska::kTrackPreEmphasis);
constexpr float kFloorBelowMaxDb = 50.0f;

struct SpectrumPeak {
    float amp = 0;    // twice the magnitude of the interpolated spectrum value
    float freq = 0;   // Hz
    float phase = 0;  // argument of the interpolated transform output
};

// What one thread needs to analyse a frame: transform buffers of its own.
struct FrameScratch {
    veska::FftwFloats input;     // N: the windowed frame, zero-phase
    veska::FftwFloats spectrum;  // N + 2: FFTW's output
    veska::FftwFloats re, im;    // N/2 + 1: the transform in our sign convention
    std::vector<float> power;  // |X[j]|^2 for j < N/2
};

struct SpectrumAnalyser {
    int order = 0;         // log2(fftLength) - 1
    int fftLength = 0;     // N
    int windowLength = 0;  // W = N/2 - 1
    int batchFrames = 1;   // frames of a batch at most
    float sampleRateHz = 0;
    float thresholdDb = 0;
    std::vector<float> window;  // Kaiser, sums to 1
    // The 2N samples ahead of the next batch's first frame, read but not yet handed to a batch.
    std::vector<float> held;
    float emphasisMemory = 0;   // the last sample of the previous frame's window
    veska::RealFft transform;          // planned once, shared by every thread
};

// Sets up the buffers for an FFT of 2^(order+1) points and batches of up to batchFrames frames; the
// samples start zeroed. False when the memory or the transform's plan is not available.
bool makeSpectrumAnalyser(int order, float sampleRateHz, float thresholdDb, int batchFrames,
                          SpectrumAnalyser &analyser);
bool makeFrameScratch(const SpectrumAnalyser &analyser, FrameScratch &scratch);

// Holds the first 2N samples: leadSamples of silence (at most 2N), then the input's first samples;
// positions past the end of the input stay zero.
void fillFirstSamples(SpectrumAnalyser &analyser, veska::SoundInput &input, size_t leadSamples = 0);

// The samples of the next batch of frames (at most batchFrames), in a buffer of the batch's own so
// that the threads may analyse it while the next is read: the 2N samples held, then the batch's
// hops read behind them (zeros past the end of the input). Sets each frame's start and the sample
// its pre-emphasis takes as the one before it, and holds the last 2N samples for the next batch.
struct FrameBatch {
    int frames = 0;
    std::vector<float> samples;
    std::vector<const float *> starts;
    std::vector<float> before;
};
void readBatch(SpectrumAnalyser &analyser, veska::SoundInput &input, int frames, FrameBatch &batch);

// Windows the frame of W samples at x into out (N values: zero-phase, pre-emphasised, with before as
// the sample before x[0]).
void windowFrame(const SpectrumAnalyser &analyser, const float *x, float before, float *out);

// Windows, transforms and picks the peaks of one frame, in increasing frequency, into peaks. Reads
// only the analyser, so threads may share it.
void analyseFrame(const SpectrumAnalyser &analyser, FrameScratch &scratch, const float *x, float before,
                  std::vector<SpectrumPeak> &peaks);

// Peak picking on a transform already computed: re and im hold at least N/2 values (N = 2 * power.size()),
// power receives |X[j]|^2 for j < N/2. Only comparisons decide the peaks; dB values are taken for
// the maximum and the three bins around each peak.
void pickPeaks(const float *re, const float *im, std::vector<float> &power, float sampleRateHz,
               float thresholdDb, std::vector<SpectrumPeak> &peaks);
