/*
 * Checks the wrapping 32-bit tick difference and the 64-bit monotonic clocks. The clock test first
 * reads two clocks in a tight loop, then measures a short sleep with two others.
 */
#include "core/time/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace Quillmar {
namespace {

TEST(ClockTest, ElapsedIsModularAcrossTheWrap) {
    struct Case {
        std::uint32_t then;
        std::uint32_t now;
        std::uint32_t expected;
    };
    // The subtraction is modulo 2^32: from 0xFFFFFFF0 to 0x10 is 0x10 ticks up to the wrap and
    // 0x10 after it, 0x20 in all.
    const Case cases[] = {
        {10, 25, 15}, {7, 7, 0}, {0xFFFFFFF0u, 0x10, 0x20}, {0xFFFFFFFFu, 0, 1}, {0, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) EXPECT_EQ(Time::Elapsed(c.then, c.now), c.expected) << c.then;
}

TEST(ClockTest, MonotonicClocksAgreeAndNeverGoBack) {
    std::uint64_t lastMilliseconds = Time::GetMilliseconds();
    std::uint64_t lastMicroseconds = Time::GetMicroseconds();
    for (int i = 0; i < 10000; ++i) {
        const std::uint64_t milliseconds = Time::GetMilliseconds();
        const std::uint64_t microseconds = Time::GetMicroseconds();
        // Equal readings are allowed, since many passes fit into one millisecond.
        ASSERT_GE(milliseconds, lastMilliseconds);
        ASSERT_GE(microseconds, lastMicroseconds);
        lastMilliseconds = milliseconds;
        lastMicroseconds = microseconds;
    }
    const std::uint64_t start = Time::GetTickCount64();
    const double startSeconds = Time::GetSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(Time::GetTickCount64() - start, 20u);
    EXPECT_GE(Time::GetSeconds() - startSeconds, 0.019);
    // Both clocks must count from the same origin; the tolerance covers rounding and the time
    // between the two reads.
    EXPECT_NEAR(static_cast<double>(Time::GetMicroseconds()) / 1000.0, static_cast<double>(Time::GetMilliseconds()),
                5.0);
}

}  // namespace
}  // namespace Quillmar
