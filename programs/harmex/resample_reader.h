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

struct ResampleReader {
    double step = 0;  // 1 / R: input samples per output value
    bool primed = false;
    // The 40 weights of one output value share one fractional position, so the table is kept
    // regrouped by the integer part of 50 x phase: for each offset o in 0..49, the 40 points that
    // weight history samples oldest to newest and their differences to the next point, so one
    // value is two dot products.
    alignas(64) double base[kSincStepsPerSample][kSincTaps] = {};
    alignas(64) double slope[kSincStepsPerSample][kSincTaps] = {};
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
    // The same chain of phases on integers, where the factor allows it: see stepPlaces.
    uint64_t stepUnits = 0;  // the step in units of 2^-unitShift; 0 where the chain runs on doubles
    int unitShift = 0;
};

ResampleReader makeResampleReader(float interpFactor);

// Delivers count resampled values into dest: 0 when all were delivered, -1 when the input ended
// first (the values made before the end are in dest, the slots after them untouched). Value m of the
// run is the input interpolated at input time m / R - 1, in input samples with the first at 0.
// delivered, when given, receives how many values went into dest.
int resampleRead(ResampleReader &resampler, veska::SoundInput &input, float *dest, size_t count,
                 size_t *delivered = nullptr);

// The reading above, split for threads: one thread walks the places of the values in order (the
// chain of phases, and how far the file reaches), and any thread then makes a run of values from the
// place of its first and the samples under them, to the same bits.

// Where a value lies in the stream the sinc runs over (the 20 silent samples, then the file's): the
// place of the newest of its 40 samples, and its phase.
struct ResamplePlace {
    int64_t newest = kSincTaps - 1;
    double phase = 0;
};

// Steps place on over the values, at most count, whose newest sample lies at or before `last`, and
// returns how many; place is then the next value's.
size_t stepPlaces(const ResampleReader &resampler, ResamplePlace &place, size_t count, int64_t last);

// How the file stores a sample.
struct StoredSamples {
    veska::SampleEncoding encoding = veska::SampleEncoding::INT16;
    bool swap = false;
    bool scaleFloat = false;
    size_t width = 2;  // bytes
};

// The file's samples as stored, read ahead in order, and where its stream ends.
struct ResampleSource {
    StoredSamples stored;
    std::vector<unsigned char> bytes;  // whole samples from file sample `first` on
    int64_t first = 0;
    int64_t wholeSamples = 0;          // whole samples read so far
    bool isEnded = false;              // the file holds no more
    bool hasPiece = false;             // it ended inside a sample
};

// The walk over the values in order, on one thread: their places, and the file's samples read as
// far as the values call for them.
struct ResampleWalk {
    ResampleSource source;
    ResamplePlace front;        // the next value not walked over
    uint64_t frontValue = 0;    // its index in the run
    int64_t last = 0;           // the newest sample a value may have with what is read
    bool isPieceTaken = false;  // the walk is on the values that end on the piece of a sample
    bool isEnded = false;       // the value at the front is past the end of the input
};

ResampleWalk startResampleWalk(const veska::SoundInput &input);

// Walks on to value `target` of the run, or to the end of the input, reading the file as the values
// call for it; the samples before place keepFrom may be dropped on the way.
void walkTo(const ResampleReader &resampler, ResampleWalk &walk, veska::SoundInput &input, uint64_t target,
            int64_t keepFrom);

// A run of values any thread can make: the place of the first, how many, and the stream's samples
// from place `from` to `to` that they rest on, as the file stores them.
struct ResampleSpan {
    ResamplePlace start;
    size_t count = 0;
    // Where the file ended inside a sample: the piece's place, which holds the sample 40 places
    // before it and is the newest sample of the values past the last whole one.
    int64_t cap = INT64_MAX;
    int64_t from = 0, to = -1;
    int64_t bytesFrom = 0;             // the place of the first sample in bytes
    std::vector<unsigned char> bytes;  // the file's samples among those places
};

// The span of the values from `start`, value startValue of the run, up to the walk's front. Their
// samples must not have been dropped.
void takeSpan(const ResampleWalk &walk, const ResamplePlace &start, uint64_t startValue, ResampleSpan &span);

// The span's values into dest; samples is working space.
void makeSpanValues(const ResampleReader &resampler, const StoredSamples &stored, const ResampleSpan &span,
                    std::vector<double> &samples, float *dest);
