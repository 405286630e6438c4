/*
 * Tests events, atomic helpers, the critical section and CallOnce, mostly by letting real threads
 * meet on one object. Blocking is shown with short sleeps followed by a look at an atomic flag or
 * counter, and the threads are joined before final totals are checked. The event tests separate
 * the two modes: a successful wait consumes an auto-reset signal, while a manual-reset signal
 * stays until Reset.
 */
#include "core/thread/Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/thread/CallOnce.h"
#include "core/thread/CriticalSection.h"

namespace Quillmar {
namespace {

using Sync::Event;
using namespace std::chrono_literals;

TEST(EventTest, WaitForTimesOutWhenNotSignalled) {
    Event event;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.WaitFor(30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(EventTest, SignalledStateAfterWaitDependsOnMode) {
    struct Case {
        Event::Mode mode;
        bool setAgainAfterWait;  // still signalled after one successful wait
    };
    for (Case c : {Case{Event::Mode::AutoReset, false}, Case{Event::Mode::ManualReset, true}}) {
        Event event(c.mode);
        event.Set();
        // A timeout of 0 polls, so two calls in a row show whether the first one used up the
        // signal.
        EXPECT_TRUE(event.WaitFor(0));
        EXPECT_EQ(event.WaitFor(0), c.setAgainAfterWait);
        event.Reset();
        EXPECT_FALSE(event.WaitFor(0));
    }
}

TEST(EventTest, InitiallySetEventReleasesAWaiter) {
    Event event(Event::Mode::AutoReset, true);
    EXPECT_TRUE(event.WaitFor(0));
    EXPECT_FALSE(event.WaitFor(0));
}

TEST(EventTest, SetWakesABlockedWaiter) {
    Event event;
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        event.Wait();
        woke = true;
    });
    // Gives the waiter time to block. If it starts late the test still passes, because Set leaves
    // the event signalled until a wait takes it.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(woke);
    event.Set();
    waiter.join();
    EXPECT_TRUE(woke);
}

// Four waiters block on one event; each Set must let exactly one of them go
// (auto-reset) or all of them go (manual reset).
TEST(EventTest, SetReleasesOneWaiterOrAllByMode) {
    struct Case {
        Event::Mode mode;
        int releasedByOneSet;
    };
    constexpr int kWaiters = 4;
    for (Case c : {Case{Event::Mode::AutoReset, 1}, Case{Event::Mode::ManualReset, kWaiters}}) {
        Event event(c.mode);
        std::atomic<int> released{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < kWaiters; ++i)
            waiters.emplace_back([&] {
                if (event.WaitFor(5000)) ++released;
            });
        std::this_thread::sleep_for(50ms);
        event.Set();
        // Leaves time for a wrongly released second waiter to show up in the count.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(released.load(), c.releasedByOneSet);
        // Sets in quick succession coalesce; let the rest go one by one.
        while (released < kWaiters) {
            const int before = released;
            event.Set();
            // Holds back the next Set until the last one has released somebody, for up to about a
            // second. Otherwise two Sets could merge into one release.
            for (int i = 0; i < 1000 && released == before; ++i) std::this_thread::sleep_for(1ms);
        }
        for (auto& waiter : waiters) waiter.join();
        EXPECT_EQ(released.load(), kWaiters);
    }
}

// A completion event may be destroyed as soon as its wait returns, while the
// setting thread is still inside Set (ThreadSanitizer reports the fault).
TEST(EventTest, WaiterMayDestroyTheEventOnceItsWaitReturns) {
    for (int i = 0; i < 300; ++i) {
        auto event = std::make_unique<Event>();
        Event* raw = event.get();
        std::thread setter([raw] { raw->Set(); });
        // Short waits make it likely that the wait returns while the setter is still inside Set.
        while (!event->WaitFor(1)) {
        }
        // Destroying the event before the join is the point of the test; joining first would
        // remove the overlap.
        event.reset();
        setter.join();
    }
}

TEST(AtomicTest, IncrementDecrementAndCompareExchangeAnswerAsInterlockedOperations) {
    std::atomic<std::int32_t> value{5};
    EXPECT_EQ(Sync::AtomicIncrement(value), 6);
    EXPECT_EQ(Sync::AtomicDecrement(value), 5);
    // The arguments are expected value, new value and target. The value is 5, so expecting 4 fails
    // and stores nothing.
    EXPECT_FALSE(Sync::AtomicCompareExchange(4, 9, value));
    EXPECT_EQ(value.load(), 5);
    EXPECT_TRUE(Sync::AtomicCompareExchange(5, 9, value));
    EXPECT_EQ(value.load(), 9);

    std::atomic<std::int32_t> top{INT32_MAX};
    // Overflow wraps around instead of being undefined, as std::atomic arithmetic does.
    EXPECT_EQ(Sync::AtomicIncrement(top), INT32_MIN);
}

TEST(AtomicTest, ConcurrentIncrementsAreNotLost) {
    std::atomic<std::int32_t> counter{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) Sync::AtomicIncrement(counter);
        });
    for (auto& thread : threads) thread.join();
    // 8 threads times 10000 increments; a separate load and store would lose some.
    EXPECT_EQ(counter.load(), 80000);
}

TEST(CriticalSectionTest, IsReentrantAndExcludesOtherThreads) {
    CriticalSection section;
    AutoLock outer(section);
    {
        AutoLock inner(section);  // the owner enters again without blocking
    }
    bool otherEntered = true;
    // The attempt needs another thread, since the owner would simply enter again. It also comes
    // after inner has left, which shows that leaving the inner level does not release the outer
    // one.
    std::thread other([&] { otherEntered = section.TryEnter(); });
    other.join();
    EXPECT_FALSE(otherEntered);
}

TEST(CallOnceTest, RunsOnceAndLateCallersWaitForTheEnd) {
    Thread::OnceControl control;
    std::atomic<int> runs{0};
    std::atomic<bool> finished{false};
    std::atomic<int> sawUnfinished{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 6; ++i)
        callers.emplace_back([&] {
            Thread::CallOnce(control, [&] {
                ++runs;
                std::this_thread::sleep_for(50ms);
                // Set last, after the sleep, so a caller that returned from CallOnce too early
                // would still read false and be counted below.
                finished = true;
            });
            if (!finished) ++sawUnfinished;
        });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(sawUnfinished.load(), 0);

    // A control that has already completed skips even a different function.
    Thread::CallOnce(control, [&] { ++runs; });
    EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace Quillmar
