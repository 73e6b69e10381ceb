// SPDX-License-Identifier: GPL-3.0-or-later
// trackex's frames analysed on several threads: each frame's spectrum and peaks depend on its own
// samples alone, so any thread may take any frame; the matching that follows stays in frame order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "programs/trackex/spectrum_peaks.h"

struct FramePool {
    const SpectrumAnalyser *analyser = nullptr;
    std::vector<std::thread> workers;
    std::vector<FrameScratch> scratch;  // one per worker, then one for the calling thread
    std::mutex lock;
    std::condition_variable started, finished;
    long generation = 0;
    int busyWorkers = 0;
    bool quitting = false;
    // The batch being analysed and the next of its frames to take.
    const FrameBatch *batch = nullptr;
    std::vector<SpectrumPeak> *peaks = nullptr;
    std::atomic<int> nextFrame{0};
};

// Starts threads - 1 workers over the analyser (which must outlive the pool). False when the
// buffers cannot be had; no thread is started then.
bool startFramePool(FramePool &pool, const SpectrumAnalyser &analyser, int threads);

// Sets the workers on the frames of batch, each into peaks[frame], and returns at once.
void beginBatch(FramePool &pool, const FrameBatch &batch, std::vector<SpectrumPeak> *peaks);
// Analyses what the workers have not taken yet on the calling thread, then waits for them.
void completeBatch(FramePool &pool);

void stopFramePool(FramePool &pool);
