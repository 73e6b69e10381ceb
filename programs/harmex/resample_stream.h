// SPDX-License-Identifier: GPL-3.0-or-later
// harmex's resampled input made ahead on a thread of its own while the frames are analysed: the
// resampler runs the same calls in the same order as it would on the frames' thread, so the values
// are the same; only when they are made changes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "programs/harmex/resample_reader.h"

struct ResampleStream {
    ResampleReader *reader = nullptr;
    veska::SoundInput *input = nullptr;
    size_t hop = 0;
    bool isThreaded = false;
    std::thread worker;
    std::mutex lock;
    std::condition_variable produced, consumed;
    // A ring of chunks of hop values, each with how many values it holds and its call's status.
    size_t chunkCount = 0;
    std::vector<float> values;
    std::vector<size_t> lengths;
    std::vector<int> statuses;
    size_t made = 0, taken = 0;  // chunks so far, as both threads know them
    // The frames' thread takes chunks it already knows of without the lock and tells of them
    // together: held of them are made and not yet read, read of them are read and not yet told.
    size_t held = 0, read = 0;
    bool isConsumerWaiting = false, isProducerWaiting = false, isStopping = false;
};

// Starts the resampler on reads of hop values each, one after another until one reports the end,
// on a thread when threads > 1 (otherwise each read is made when it is asked for).
void startResampleStream(ResampleStream &stream, ResampleReader &reader, veska::SoundInput &input, size_t hop,
                         int threads);

// The next read of hop values into dest, with resampleRead's result: the values made before the
// end go into dest, the slots after them are left untouched.
int nextResampledHop(ResampleStream &stream, float *dest);

// Waits for the thread to finish (after the read that reported the end) or stops it.
void stopResampleStream(ResampleStream &stream);
