// SPDX-License-Identifier: GPL-3.0-or-later
// The oscillator bank: one truncating cosine-table oscillator per harmonic, amplitudes and
// frequencies interpolated per sample between the two frames around the sample's time. The clock
// is a sample count, each sample's time computed from it, so long spans neither drift nor stall.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

namespace veska {

// One period is 5000 steps; entry 5000 repeats entry 0 so that a phase reduced to exactly 5000 still
// has an entry.
constexpr int kTableSteps = 5000;
constexpr int kTableEntries = kTableSteps + 1;

// The table step in radians, held as a float: atan(1) × 0.0016 is 2π / 5000.
float cosineTableStep();

// Allocates and fills the table; empty when the memory is not there.
std::unique_ptr<float[]> makeCosineTable();

// Frames read as the bank reaches them, for analyses too long to hold whole: fill puts frames
// first .. first + count - 1 into rows of rowWidth values (false: they cannot be had). The window
// keeps the last frames read; the bank asks again only when it needs a frame outside them.
struct FrameWindow {
    bool (*fill)(void *context, int first, int count, float *amplitude, float *deviation) = nullptr;
    void *context = nullptr;
    int capacity = 256;  // frames per read (at least 2)
    int first = 0;
    int held = 0;
    std::vector<float> amplitude, deviation;
};

// The analysis as the bank reads it: frameCount × rowWidth matrices, column k for harmonic k, held
// whole (amplitude, deviation) or read through a window.
struct BankFrames {
    const float *amplitude = nullptr;
    const float *deviation = nullptr;  // Hz, added to k × fundamental
    int frameCount = 0;
    int rowWidth = 1;
    float fundamental = 0;             // the file's f0, Hz
    FrameWindow *window = nullptr;     // when set, the rows come from it instead
};

struct OscillatorBank {
    int harmonicCount = 0;            // H: harmonics 1..H sound
    const float *cosTable = nullptr;  // kTableEntries values
    float incScale = 0;               // table steps per sample per Hz: 5000 × fscale / R
    bool appliesAmpfac = false;
    float ampfac = 1;
    std::vector<float> phase;         // [k], table steps
    std::vector<float> harmonicHz;    // [k] = k × f0
    // Progress: a time is printed each time t passes into another tenth of a second. Null: silent.
    FILE *progress = nullptr;
    double lastTick = 0;              // trunc(10 t) of the last sample
    bool hasTick = false;             // false until the first sample
    // Scratch rows of H + 1 entries for each of the samples summed side by side, so the
    // per-harmonic work runs as plain array loops; the wide kernel keeps its table indices in
    // indexScratch too.
    std::vector<float> amplitudeScratch;
    std::vector<int> indexScratch;
    // The wide kernel (chosen when the processor has AVX2; tests may turn it off to compare) and
    // its copies of the current frames' rows, padded to whole vectors.
    bool wide = false;
    std::vector<float> rowA0, rowA1, rowD0, rowD1;
};

// Where a stretch of samples receives its output: count samples at a time. False stops the span:
// the sink could not take them.
struct SampleSink {
    bool (*write)(void *context, const float *samples, size_t count) = nullptr;
    void *context = nullptr;
};

// Sets up the bank for harmonics 1..harmonicCount: the initial phases (radians, [k] for k =
// 1..harmonicCount) become table steps, the per-harmonic rows are sized.
void prepareOscillatorBank(OscillatorBank &bank, const BankFrames &frames, const float *initialPhases,
                           int harmonicCount, float incScale, const float *cosTable);

enum class SpanEnd {
    EndTime,       // t went past the end time
    FramesRanOut,  // the sample's time needed a frame after the last
    ClockStalled,  // the next sample's time was not later (a step too small to show, or no step at all)
    FramesUnreadable,  // the window could not read the frames a sample needed
    SinkRefused,   // the sink did not take a block; its samples are not counted
};

struct SpanResult {
    SpanEnd end = SpanEnd::EndTime;
    size_t samples = 0;
    double lastTime = 0;  // the t at which the span stopped
};

// Runs the sample loop from t = start while t <= end, sample n at t = start + n / rate (double
// precision), at frame position t / framePeriod. Nothing runs when start > end.
SpanResult runSpan(OscillatorBank &bank, const BankFrames &frames, float framePeriod, float start, float end,
                   double rate, const SampleSink &sink);

}  // namespace veska
