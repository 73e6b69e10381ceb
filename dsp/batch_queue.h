// SPDX-License-Identifier: GPL-3.0-or-later
// Work in batches, taken back in the order it was handed over. The items of a batch are done on any
// thread: the workers', and the taker's while it waits for the oldest batch. Batches are taken back
// whole, oldest first, so whatever is written from them comes out in one order whatever the count of
// threads, as long as an item writes only into its own place.
//
// One thread hands batches over and one takes them back: the same thread (it fills the free slots,
// then waits for the oldest), or two, the giver waiting for a free slot while the taker writes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace veska {

// Does item `item` of the batch in slot `slot`; `thread` is 0 on the taking thread and 1, 2, ... on
// the workers, so that each thread may keep working space of its own.
using BatchWork = void (*)(void *context, size_t slot, size_t item, size_t thread);

struct BatchSlot {
    size_t items = 0, taken = 0, done = 0;
};

struct BatchQueue {
    BatchWork work = nullptr;
    void *context = nullptr;
    std::vector<BatchSlot> slots;  // batch b lives in slot b % slots.size() until it is taken back
    size_t handed = 0, returned = 0;
    bool isClosed = false;    // no batch is handed over any more
    bool isStopping = false;  // the workers are to end
    std::vector<std::thread> workers;
    std::mutex lock;
    std::condition_variable waiting, finished, freed;
};

// A queue of slotCount batches in hand at most (at least one), with no worker yet.
void startBatchQueue(BatchQueue &queue, size_t slotCount, BatchWork work, void *context);

// Starts up to `workers` workers; fewer when the system refuses one (a limit on processes or
// memory): the work then goes on with the threads it has, the taking one at least. Returns how many
// run.
size_t addBatchWorkers(BatchQueue &queue, size_t workers);

// The giver's side. hasFreeSlot asks, awaitFreeSlot waits (only while another thread takes back);
// both give the slot to fill before handOverBatch.
bool hasFreeSlot(BatchQueue &queue, size_t &slot);
size_t awaitFreeSlot(BatchQueue &queue);
// awaitFreeSlot for a giver whose work is light beside the items': while every slot is in hand it
// does items as thread `thread` (one the workers and the taker are not).
size_t awaitFreeSlotHelping(BatchQueue &queue, size_t thread);
// Hands over the batch filled in the free slot, of `items` items (none is a batch done at once).
void handOverBatch(BatchQueue &queue, size_t items);
// No more batches: the taker's awaitOldestBatch says so once it has taken back the last.
void closeBatchQueue(BatchQueue &queue);

// The taker's side: does items of the oldest batch, if any is left, until it is done, and gives its
// slot, whose results may be read until takeBackOldest. False when no batch is in hand and none is
// to come (closed); with nothing in hand and the queue open it waits for the giver.
bool awaitOldestBatch(BatchQueue &queue, size_t &slot);
void takeBackOldest(BatchQueue &queue);

// Stops and joins the workers; batches still in hand are left undone.
void stopBatchQueue(BatchQueue &queue);

}  // namespace veska
