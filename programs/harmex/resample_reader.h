// SPDX-License-Identifier: GPL-3.0-or-later
// harmex's input: the sound resampled by R through a Hamming-windowed sinc of 40 input samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/sound_input.h"

constexpr int kSincTaps = 40;            // input samples under the interpolating sinc
constexpr int kSincStepsPerSample = 50;  // table points per input sample
constexpr int kSincTableSize = kSincTaps * kSincStepsPerSample + 1;

// Point x holds the windowed sinc (1000 - x) / 50 input samples from its centre at x = 1000.
void buildSincTable(double table[kSincTableSize]);

// Input samples converted at a time, ahead of their use.
constexpr int kResampleBlockSamples = 2048;

struct ResamplePlan;

struct ResampleReader {
    double step = 0;  // 1 / R: input samples per output value
    bool primed = false;
    // The 40 weights of one output value share one fractional position, so the table is kept
    // regrouped by the integer part of 50 x phase: for each offset o in 0..49, the 40 points that
    // weight history samples oldest to newest and their differences to the next point, so one
    // value is two dot products.
    double base[kSincStepsPerSample][kSincTaps] = {};
    double slope[kSincStepsPerSample][kSincTaps] = {};
    // The input, oldest first: the 40 samples under the sinc end at window[newest], and the samples
    // converted ahead of their use follow it up to window[filled - 1]. When those run out, the last
    // 40 move to the front and the next block is converted behind them. Reading a sample moves
    // newest on by one, so the samples are in place long before they are read.
    double window[kSincTaps + kResampleBlockSamples] = {};
    int newest = 0;
    int filled = 0;
    // What the file holds after window[filled - 1]: more blocks (Whole), a piece of a sample
    // (Partial), or nothing (End).
    veska::SampleRead afterBlock = veska::SampleRead::Whole;
    double phase = 0;  // fractional input position in [0, 1)
    long pending = 0;  // input samples to read before the next value
    // Where window[0] lies in the stream of samples the sinc runs over (the 20 silent ones first).
    int64_t origin = 0;
    ResamplePlan *plan = nullptr;  // while values are planned: where the samples are kept
};

ResampleReader makeResampleReader(float interpFactor);

// Delivers count resampled values into dest: 0 when all were delivered, -1 when the input ended
// first (the values made before the end are in dest, the slots after them untouched). Value m of the
// run is the input interpolated at input time m / R - 1, in input samples with the first at 0.
// delivered, when given, receives how many values went into dest.
int resampleRead(ResampleReader &resampler, veska::SoundInput &input, float *dest, size_t count,
                 size_t *delivered = nullptr);

// Values planned in the order of the reading and worked out later, on any thread, to the same bits
// as resampleRead's: the stream's samples from position `first` on, and for each value the place of
// the newest of its 40 samples and its phase. The reading is what must stay in order; the dot
// products, most of the work, need only the plan.
struct ResamplePlan {
    std::vector<double> samples;
    int64_t first = 0;
    size_t count = 0;  // values planned; the two lists may be longer
    std::vector<uint32_t> newest;
    std::vector<double> phases;
};

// resampleRead's values appended to the plan instead of made; the same status and delivered count.
int planResampledValues(ResampleReader &resampler, veska::SoundInput &input, ResamplePlan &plan, size_t count,
                        size_t *delivered = nullptr);

// Starts `to` with the last `values` values of `from` and the samples they and later values need.
void carryPlan(const ResamplePlan &from, size_t values, ResamplePlan &to);

// Values [begin, end) of the plan into dest.
void makePlannedValues(const ResampleReader &resampler, const ResamplePlan &plan, size_t begin, size_t end,
                       float *dest);
