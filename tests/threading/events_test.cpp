/*
 * Tests the two event kinds by what waiting threads observe. An auto-reset event keeps one Set for
 * exactly one Wait and then clears itself. A manual-reset event stays set for every waiter until
 * Reset. SetWithoutWaking lets new waits pass while threads already blocked go on only when
 * WakeWaiters reaches them. Waiters run on plain threads or std::async, and WaitUntil polls
 * counters until a condition holds.
 */
#include "support/wait_until.h"
#include "threading/events.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace pv::threading {
namespace {

using pv::testing_support::WaitUntil;

TEST(AutoResetEventTest, ASetBeforeTheWaitIsKeptForOneWaiter) {
    AutoResetEvent event;
    event.Set();
    event.Set(); // setting a set event changes nothing
    // The first zero-timeout wait consumes the kept Set and the second finds the event cleared
    // again, so the double Set left one release, not two.
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
}

TEST(AutoResetEventTest, EachSetReleasesOneWaiter) {
    AutoResetEvent event;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        // All three threads block in Wait at once, each able to take any Set.
        waiters.emplace_back([&] {
            event.Wait();
            ++released;
        });
    }
    for (int expected = 1; expected <= 3; ++expected) {
        // Wait until the previous Set has been taken before setting again.
        ASSERT_TRUE(WaitUntil([&] { return released.load() == expected - 1; }));
        event.Set();
        // Exactly one waiter is released per Set; a second one going through would make the next
        // round's expected-1 check fail.
        ASSERT_TRUE(WaitUntil([&] { return released.load() == expected; }));
    }
    for (auto& waiter : waiters) {
        waiter.join();
    }
}

TEST(AutoResetEventTest, WaitTimesOut) {
    AutoResetEvent event;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.Wait(30));
    // A timed-out wait must not return early: at least the full 30 ms has passed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(ManualResetEventTest, StaysSetForEveryWaiterUntilReset) {
    ManualResetEvent event(false);
    EXPECT_FALSE(event.Wait(0));
    // Both waits run on their own threads and may already be blocked when Set runs; one Set must
    // release both.
    auto first = std::async(std::launch::async, [&] { return event.Wait(); });
    auto second = std::async(std::launch::async, [&] { return event.Wait(); });
    event.Set();
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    // Still set after releasing two waiters, unlike the auto-reset event.
    EXPECT_TRUE(event.Wait(0));
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.Wait(0));
}

// Set without waking, the event lets new waits through at once, and those already waiting
// through as they are woken.
TEST(ManualResetEventTest, SetWithoutWakingReleasesWaitersAsTheyAreWoken) {
    ManualResetEvent event(false);
    constexpr int kWaiters = 6;
    std::atomic<int> through{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            if (event.Wait()) {
                through.fetch_add(1);
            }
        });
    }
    // Polled until WakeWaiters(0) returns kWaiters, so all six threads are inside Wait before the
    // event is set.
    ASSERT_TRUE(WaitUntil([&] { return event.WakeWaiters(0) == kWaiters; }));
    event.SetWithoutWaking();
    EXPECT_TRUE(event.Wait(0));
    // A waiter woken by mistake would be through within this.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(through.load(), 0) << "no waiter goes before it is woken";
    // Repeated until WakeWaiters(2) returns 0; the joins below rely on every thread having left
    // Wait by then.
    EXPECT_TRUE(WaitUntil([&] { return event.WakeWaiters(2) == 0; }));
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    // Each of the six woken threads saw the event set and counted itself.
    EXPECT_EQ(through.load(), kWaiters);
}

} // namespace
} // namespace pv::threading
