// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/batch_queue.h"

#include "dsp/thread_count.h"

namespace veska {

// The oldest item in hand that nobody has begun, as its slot and place. Called with the lock held.
static bool takeItem(BatchQueue &q, size_t &slot, size_t &item)
{
    for (size_t b = q.returned; b < q.handed; ++b) {
        BatchSlot &s = q.slots[b % q.slots.size()];
        if (s.taken < s.items) {
            slot = b % q.slots.size();
            item = s.taken++;
            return true;
        }
    }
    return false;
}

// Does the item taken without the lock, then counts it done. Called with the lock held.
static void doItem(BatchQueue &q, std::unique_lock<std::mutex> &hold, size_t slot, size_t item, size_t thread)
{
    hold.unlock();
    q.work(q.context, slot, item, thread);
    hold.lock();
    BatchSlot &s = q.slots[slot];
    if (++s.done == s.items) q.finished.notify_all();
}

static void workerLoop(BatchQueue &q, size_t thread)
{
    std::unique_lock<std::mutex> hold(q.lock);
    for (;;) {
        size_t slot = 0, item = 0;
        if (takeItem(q, slot, item))
            doItem(q, hold, slot, item, thread);
        else if (q.isStopping)
            return;
        else
            q.waiting.wait(hold);
    }
}

void startBatchQueue(BatchQueue &q, size_t slotCount, BatchWork work, void *context)
{
    q.work = work;
    q.context = context;
    q.slots.assign(slotCount < 1 ? 1 : slotCount, BatchSlot{});
}

size_t addBatchWorkers(BatchQueue &q, size_t workers)
{
    while (q.workers.size() < workers) {
        std::thread worker;
        if (!tryStartThread(worker, workerLoop, std::ref(q), q.workers.size() + 1)) break;
        q.workers.push_back(std::move(worker));
    }
    return q.workers.size();
}

bool hasFreeSlot(BatchQueue &q, size_t &slot)
{
    std::lock_guard<std::mutex> hold(q.lock);
    slot = q.handed % q.slots.size();
    return q.handed < q.returned + q.slots.size();
}

size_t awaitFreeSlot(BatchQueue &q)
{
    std::unique_lock<std::mutex> hold(q.lock);
    q.freed.wait(hold, [&] { return q.handed < q.returned + q.slots.size(); });
    return q.handed % q.slots.size();
}

size_t awaitFreeSlotHelping(BatchQueue &q, size_t thread)
{
    std::unique_lock<std::mutex> hold(q.lock);
    for (;;) {
        if (q.handed < q.returned + q.slots.size()) return q.handed % q.slots.size();
        // Only the giver hands items over, so with none left to begin there is nothing to do but wait.
        size_t slot = 0, item = 0;
        if (takeItem(q, slot, item))
            doItem(q, hold, slot, item, thread);
        else
            q.freed.wait(hold);
    }
}

void handOverBatch(BatchQueue &q, size_t items)
{
    {
        std::lock_guard<std::mutex> hold(q.lock);
        q.slots[q.handed % q.slots.size()] = BatchSlot{items, 0, 0};
        ++q.handed;
    }
    // The taker may be waiting for this batch to exist, the workers for its items.
    q.waiting.notify_all();
    q.finished.notify_all();
}

void closeBatchQueue(BatchQueue &q)
{
    {
        std::lock_guard<std::mutex> hold(q.lock);
        q.isClosed = true;
    }
    q.finished.notify_all();
}

// The taking thread helps with the oldest batch alone: an item of a later one would keep it from
// the oldest once that is done.
bool awaitOldestBatch(BatchQueue &q, size_t &slot)
{
    std::unique_lock<std::mutex> hold(q.lock);
    for (;;) {
        if (q.returned == q.handed) {
            if (q.isClosed) return false;
            q.finished.wait(hold);
            continue;
        }
        slot = q.returned % q.slots.size();
        BatchSlot &s = q.slots[slot];
        if (s.done == s.items) return true;
        if (s.taken < s.items)
            doItem(q, hold, slot, s.taken++, 0);
        else
            q.finished.wait(hold);
    }
}

void takeBackOldest(BatchQueue &q)
{
    {
        std::lock_guard<std::mutex> hold(q.lock);
        ++q.returned;
    }
    q.freed.notify_one();
}

void stopBatchQueue(BatchQueue &q)
{
    {
        std::lock_guard<std::mutex> hold(q.lock);
        q.isStopping = true;
    }
    q.waiting.notify_all();
    for (std::thread &t : q.workers) t.join();
    q.workers.clear();
}

}  // namespace veska
