// SPDX-License-Identifier: GPL-3.0-or-later
#include "programs/harmex/resample_stream.h"

#include <algorithm>

#include "dsp/thread_count.h"

using namespace veska;

// Chunks held ahead at most: a few megabytes whatever the hop.
static constexpr size_t kMaxStreamValues = size_t(1) << 20;
// Caps the ring when hops are short, where the limit on values alone would allow thousands of
// chunks.
static constexpr size_t kMaxStreamChunks = 512;

// Chunks made between two looks at the lock: the threads meet once every so many reads, not on each.
static constexpr size_t kChunksPerTurn = 32;

// Slots are claimed under the lock but filled outside it. That is sound because made moves on only
// after a turn's chunks are complete, so the other thread never counts a slot still being written.
static void produceChunks(ResampleStream &s)
{
    for (;;) {
        size_t first, room;
        {
            std::unique_lock<std::mutex> hold(s.lock);
            // Woken only once half the ring is free, so that the two threads do not take turns on
            // every chunk.
            if (s.made - s.taken == s.chunkCount) {
                s.isProducerWaiting = true;
                s.consumed.wait(hold, [&] { return s.isStopping || s.made - s.taken <= s.chunkCount / 2; });
                s.isProducerWaiting = false;
            }
            if (s.isStopping) return;
            first = s.made;
            room = std::min(s.chunkCount - (s.made - s.taken), kChunksPerTurn);
        }
        size_t count = 0;
        int status = 0;
        // A read that ends the input still counts as a chunk, so its last values and its status
        // reach the consumer.
        while (count < room && status == 0) {
            const size_t slot = (first + count) % s.chunkCount;
            size_t length = 0;
            status = resampleRead(*s.reader, *s.input, s.values.data() + slot * s.hop, s.hop, &length);
            s.lengths[slot] = length;
            s.statuses[slot] = status;
            ++count;
        }
        std::lock_guard<std::mutex> hold(s.lock);
        s.made += count;
        if (s.isConsumerWaiting) s.produced.notify_one();
        if (status != 0) return;
    }
}

void startResampleStream(ResampleStream &s, ResampleReader &reader, SoundInput &input, size_t hop, int threads)
{
    s.reader = &reader;
    s.input = &input;
    s.hop = hop;
    s.isThreaded = threads > 1 && hop > 0;
    if (!s.isThreaded) return;
    // A hop of 4096 gives 256 chunks, a hop of 100 is held to 512, and a hop above 524288 still
    // gets two.
    s.chunkCount = std::clamp(kMaxStreamValues / hop, size_t(2), kMaxStreamChunks);
    s.values.resize(s.chunkCount * hop);
    s.lengths.resize(s.chunkCount);
    s.statuses.resize(s.chunkCount);
    // The ring must have its final size before the thread starts. If no thread starts, isThreaded
    // turns false and reads are made on demand.
    s.isThreaded = tryStartThread(s.worker, produceChunks, std::ref(s));
}

// Once a threaded read has returned nonzero, don't call again: the producer has returned, so the
// wait for another chunk would not end.
int nextResampledHop(ResampleStream &s, float *dest)
{
    if (!s.isThreaded) return resampleRead(*s.reader, *s.input, dest, s.hop);
    if (s.held == 0) {
        std::unique_lock<std::mutex> hold(s.lock);
        // Slots read since the last visit become free only here. This must come before the wait,
        // or a full ring would leave both threads waiting for each other.
        s.taken += s.read;
        s.read = 0;
        if (s.isProducerWaiting && s.made - s.taken <= s.chunkCount / 2) s.consumed.notify_one();
        s.isConsumerWaiting = true;
        s.produced.wait(hold, [&] { return s.made > s.taken; });
        s.isConsumerWaiting = false;
        s.held = s.made - s.taken;
    }
    const size_t slot = (s.taken + s.read) % s.chunkCount;
    const float *chunk = s.values.data() + slot * s.hop;
    std::copy(chunk, chunk + s.lengths[slot], dest);
    --s.held;
    ++s.read;
    return s.statuses[slot];
}

// The producer looks at isStopping between turns, so the join can last for up to 32 reads. A
// second call does nothing.
void stopResampleStream(ResampleStream &s)
{
    if (!s.isThreaded) return;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.isStopping = true;
    }
    s.consumed.notify_one();
    s.worker.join();
    s.isThreaded = false;
}
