/*
 * Runs the queue as a rendezvous, with small capacities and with the largest one. Cases that need
 * a blocked side use a second thread, and the sleeps give that thread time to reach its wait. The
 * others run on one thread, where no call has to wait.
 */
#include "platform/base/queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(Queue, CapacityZeroPutWaitsForTheTaker) {
    base::Queue<int> q(0);
    std::atomic<bool> returned = false;
    // The flag is set only after Put returns, so it stays false while the writer is blocked.
    std::jthread writer([&] {
        q.Put(7);
        returned = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned) << "a rendezvous put returned before anyone took the item";
    EXPECT_EQ(q.Take(), 7);
    // Take can return before the writer has set the flag, so the join must come before the check.
    writer.join();
    EXPECT_TRUE(returned);
}

TEST(Queue, CapacityZeroRefusesEveryOffer) {
    base::Queue<int> q(0);
    EXPECT_FALSE(q.Offer(1));
    EXPECT_EQ(q.Size(), 0u);
}

TEST(Queue, OfferIsRefusedAtOnceWhenFull) {
    base::Queue<std::string> q(2);
    EXPECT_TRUE(q.Offer("a"));
    EXPECT_TRUE(q.Offer("b"));
    EXPECT_FALSE(q.Offer("c"));
    EXPECT_EQ(q.Take(), "a");
    // Taking "a" freed one of the two places, so the item refused before now fits behind "b".
    EXPECT_TRUE(q.Offer("c"));
    EXPECT_EQ(q.Take(), "b");
    EXPECT_EQ(q.Take(), "c");
}

TEST(Queue, HugeCapacityReservesNothing) {
    base::Queue<std::string> q(UINT64_MAX);
    EXPECT_TRUE(q.Offer("only"));
    q.Close();
    EXPECT_EQ(q.Take(), "only");
    EXPECT_EQ(q.Take(), std::nullopt);
}

TEST(Queue, ClosedQueueKeepsItemsThenReportsTheEnd) {
    base::Queue<int> q(3);
    q.Put(1);
    q.Put(2);
    q.Close();
    // Two of three places are used, so these refusals come from the closed state and not from a
    // full queue.
    EXPECT_FALSE(q.Offer(3));
    EXPECT_FALSE(q.Put(3));
    EXPECT_EQ(q.Take(), 1);
    EXPECT_EQ(q.Take(), 2);
    EXPECT_EQ(q.Take(), std::nullopt);
    EXPECT_EQ(q.Take(), std::nullopt);
}

TEST(Queue, TakeWaitsUntilCloseWakesIt) {
    base::Queue<int> q(0);
    std::jthread closer([&] {
        std::this_thread::sleep_for(20ms);
        q.Close();
    });
    EXPECT_EQ(q.Take(), std::nullopt);
}

TEST(Queue, PutWaitsWhileFull) {
    base::Queue<int> q(1);
    q.Put(1);
    std::atomic<bool> second = false;
    std::jthread writer([&] {
        q.Put(2);
        second = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(second);
    EXPECT_EQ(q.Take(), 1);
    // The writer may not have added 2 yet; Take then waits for it.
    EXPECT_EQ(q.Take(), 2);
}

TEST(Queue, RendezvousItemFollowedByCloseStillReachesTheTaker) {
    // The writer puts one item and closes at once, while the reader is asleep in Take, just
    // arriving, or not there yet: in every interleaving the reader gets the item, then the end.
    for (int round = 0; round < 300; ++round) {
        base::Queue<int> q(0);
        std::optional<int> first, second;
        std::jthread reader([&] {
            first = q.Take();
            second = q.Take();
        });
        // In odd rounds Put normally finds the reader asleep and returns without waiting for the
        // item to be removed; even rounds leave the order to chance.
        if (round % 2 == 1) std::this_thread::sleep_for(1ms);  // let the reader fall asleep
        EXPECT_TRUE(q.Put(round));
        // The item may still be queued here. Take looks at the items before it reports the end, so
        // closing does not lose it.
        q.Close();
        // The reader writes both plain optionals, so they are read only after the join.
        reader.join();
        EXPECT_EQ(first, round);
        EXPECT_EQ(second, std::nullopt);
    }
}

TEST(Queue, RendezvousKeepsOrderAcrossThreads) {
    base::Queue<int> q(0);
    constexpr int count = 2000;
    std::jthread writer([&] {
        for (int i = 0; i < count; ++i) q.Put(i);
        q.Close();
    });
    // The loop tests whether an item came, not its value, so item 0 does not end it.
    int expected = 0;
    while (auto v = q.Take()) EXPECT_EQ(*v, expected++);
    EXPECT_EQ(expected, count);
}

}  // namespace
