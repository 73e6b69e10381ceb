// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/batch_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace veska;

namespace {

// Batch b holds b % 5 items (some none); item i of it is to hold b * 100 + i, and each thread
// number must be one the queue has.
struct Batches {
    std::vector<size_t> number;
    std::vector<std::vector<long>> results;
    size_t threads = 1;
    bool isThreadWrong = false;
};

// Runs once per item and writes only that item's element: item 1 of batch 7 stores 701.
void fill(void *context, size_t slot, size_t item, size_t thread)
{
    Batches &b = *static_cast<Batches *>(context);
    if (thread >= b.threads) b.isThreadWrong = true;
    b.results[slot][item] = long(b.number[slot] * 100 + item);
}

void handOver(BatchQueue &q, Batches &b, size_t slot, size_t number)
{
    b.number[slot] = number;
    // Sized and reset before the hand-over, since fill may index it as soon as the queue has the
    // batch. A leftover -1 shows an item that was never run; batch 7 has two items, batch 5 none.
    b.results[slot].assign(number % 5, -1);
    handOverBatch(q, number % 5);
}

// The batches taken back, in order, each checked whole.
void takeBack(BatchQueue &q, Batches &b, size_t &next)
{
    size_t slot = 0;
    ASSERT_TRUE(awaitOldestBatch(q, slot));
    EXPECT_EQ(b.number[slot], next);
    for (size_t i = 0; i < b.results[slot].size(); ++i) EXPECT_EQ(b.results[slot][i], long(next * 100 + i));
    ++next;
    // Comes last because the slot may then be refilled by handOver, overwriting the number and
    // results checked above.
    takeBackOldest(q);
}

}  // namespace

TEST(BatchQueue, BatchesComeBackWholeInTheOrderHandedWhateverTheThreads)
{
    constexpr size_t kBatches = 500;
    for (size_t workers : {0, 1, 3}) {
        for (bool isTakerApart : {false, true}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, taker apart " << isTakerApart);
            Batches b;
            BatchQueue q;
            b.number.resize(3);
            b.results.resize(3);
            startBatchQueue(q, 3, fill, &b);
            // Set before the first hand-over, as fill compares against it. With no workers it is
            // 1, so only thread number 0 passes.
            b.threads = addBatchWorkers(q, workers) + 1;
            size_t next = 0;
            if (isTakerApart) {
                std::thread taker([&] {
                    size_t slot = 0;
                    while (next < kBatches) takeBack(q, b, next);
                    // Once closed and emptied, the queue must answer false rather than wait.
                    EXPECT_FALSE(awaitOldestBatch(q, slot));
                });
                for (size_t n = 0; n < kBatches; ++n) handOver(q, b, awaitFreeSlot(q), n);
                closeBatchQueue(q);
                // Joined before next is read below.
                taker.join();
            } else {
                size_t slot = 0, handed = 0;
                // One thread does both jobs, so it polls for free slots instead of waiting for one
                // that only its own takeBack could release.
                while (next < kBatches) {
                    while (handed < kBatches && hasFreeSlot(q, slot)) handOver(q, b, slot, handed++);
                    takeBack(q, b, next);
                }
                closeBatchQueue(q);
                EXPECT_FALSE(awaitOldestBatch(q, slot));
            }
            stopBatchQueue(q);
            EXPECT_EQ(next, kBatches);
            EXPECT_FALSE(b.isThreadWrong);
        }
    }
}
