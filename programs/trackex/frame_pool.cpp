// SPDX-License-Identifier: GPL-3.0-or-later
#include "programs/trackex/frame_pool.h"

#include "dsp/thread_count.h"

using namespace veska;

// Takes frames of the current batch until none is left.
static void analyseTakenFrames(FramePool &pool, FrameScratch &scratch)
{
    const FrameBatch &batch = *pool.batch;
    for (;;) {
        // The atomic increment hands each frame to exactly one thread. Relaxed order is enough
        // because batch and peaks reach the workers through pool.lock.
        const int f = pool.nextFrame.fetch_add(1, std::memory_order_relaxed);
        if (f >= batch.frames) return;
        analyseFrame(*pool.analyser, scratch, batch.starts[size_t(f)], batch.before[size_t(f)], pool.peaks[f]);
    }
}

static void workerLoop(FramePool &pool, FrameScratch &scratch)
{
    // Starting from 0 lets a worker that first runs after beginBatch still see generation 1 as new
    // work.
    long seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(pool.lock);
            pool.started.wait(hold, [&] { return pool.quitting || pool.generation != seen; });
            if (pool.quitting) return;
            seen = pool.generation;
        }
        analyseTakenFrames(pool, scratch);
        std::lock_guard<std::mutex> hold(pool.lock);
        if (--pool.busyWorkers == 0) pool.finished.notify_one();
    }
}

bool startFramePool(FramePool &pool, const SpectrumAnalyser &analyser, int threads)
{
    pool.analyser = &analyser;
    // Four threads mean four scratches: workers use 0 to 2, the caller the last. No resize may
    // follow, since workers hold references into the vector.
    pool.scratch.resize(size_t(threads < 1 ? 1 : threads));
    for (FrameScratch &s : pool.scratch)
        if (!makeFrameScratch(analyser, s)) return false;
    for (size_t w = 0; w + 1 < pool.scratch.size(); ++w) {
        std::thread worker;
        // A thread that cannot start only means fewer workers; the others and the caller take its
        // frames.
        if (!tryStartThread(worker, workerLoop, std::ref(pool), std::ref(pool.scratch[w]))) break;
        pool.workers.push_back(std::move(worker));
    }
    return true;
}

void beginBatch(FramePool &pool, const FrameBatch &batch, std::vector<SpectrumPeak> *peaks)
{
    pool.batch = &batch;
    pool.peaks = peaks;
    pool.nextFrame.store(0, std::memory_order_relaxed);
    if (pool.workers.empty()) return;
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        // Even a worker that will find no frame left is counted, as each reports back once per
        // batch.
        pool.busyWorkers = int(pool.workers.size());
        ++pool.generation;
    }
    pool.started.notify_all();
}

void completeBatch(FramePool &pool)
{
    analyseTakenFrames(pool, pool.scratch.back());
    if (pool.workers.empty()) return;
    std::unique_lock<std::mutex> hold(pool.lock);
    // An exhausted frame counter is not enough: a worker may still be writing the peaks of its
    // last frame.
    pool.finished.wait(hold, [&] { return pool.busyWorkers == 0; });
}

void stopFramePool(FramePool &pool)
{
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        pool.quitting = true;
    }
    pool.started.notify_all();
    for (std::thread &t : pool.workers) t.join();
    pool.workers.clear();
}
