/*
 * Checks how CoreTime, nanoseconds from 2000-01-01, converts to and from file times and timespec,
 * and how it relates to the system clock and the local zone. File times are unsigned counts of 100
 * ns ticks and reach further than CoreTime, so that direction has to clamp. The coarser result of
 * the other direction rounds down, before 2000 as well as after.
 */
#include "core/time/CoreTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

namespace Quillmar {
namespace {

constexpr CoreTime kLowest = std::numeric_limits<CoreTime>::min();
constexpr CoreTime kHighest = std::numeric_limits<CoreTime>::max();

TEST(CoreTimeTest, FromFileTimeConvertsAndSaturates) {
    struct Case {
        std::uint64_t fileTime;
        CoreTime expected;
    };
    // kFileTimeLowest stands for a time just below the 64-bit range and is clamped, while one tick
    // later converts exactly. At the top, kFileTimeHighest still fits and the next tick is
    // clamped.
    const Case cases[] = {
        {125911584000000000ULL, 0},
        {125911584000000001ULL, 100},
        {125911583999999999ULL, -100},
        {Time::kFileTimeLowest, kLowest},
        {Time::kFileTimeLowest + 1, -9223372036854775800LL},
        {0, kLowest},
        {Time::kFileTimeHighest, 9223372036854775800LL},
        {Time::kFileTimeHighest + 1, kHighest},
        {std::numeric_limits<std::uint64_t>::max(), kHighest},
    };
    for (const Case& c : cases) EXPECT_EQ(Time::FromFileTime(c.fileTime), c.expected) << c.fileTime;
}

TEST(CoreTimeTest, ToFileTimeRoundsTowardTheEarlierTick) {
    struct Case {
        CoreTime time;
        std::uint64_t expected;
    };
    // Rounding is downward, not toward zero: -101 ns is 1.01 ticks before 2000 and gives two ticks
    // before, not one.
    const Case cases[] = {
        {0, 125911584000000000ULL},       {-1, 125911583999999999ULL},        {99, 125911584000000000ULL},
        {100, 125911584000000001ULL},     {-100, 125911583999999999ULL},      {-101, 125911583999999998ULL},
        {kLowest, Time::kFileTimeLowest}, {kHighest, Time::kFileTimeHighest},
    };
    for (const Case& c : cases) EXPECT_EQ(Time::ToFileTime(c.time), c.expected) << c.time;
}

TEST(CoreTimeTest, TimespecConversionsRoundTripAndSaturate) {
    struct Case {
        CoreTime time;
        time_t seconds;
        long nanoseconds;
    };
    // tv_nsec stays from 0 to 999999999, so -1 ns becomes the previous second plus 999999999 ns.
    const Case cases[] = {
        {0, 946684800, 0},
        {-1, 946684799, 999999999},
        {1500000000, 946684801, 500000000},
        {-946684800LL * 1000000000, 0, 0},
    };
    for (const Case& c : cases) {
        const timespec converted = Time::ToTimespec(c.time);
        EXPECT_EQ(converted.tv_sec, c.seconds) << c.time;
        EXPECT_EQ(converted.tv_nsec, c.nanoseconds) << c.time;
        EXPECT_EQ(Time::FromTimespec(converted), c.time);
    }
    // Counted from 2000, kLowest is -9223372037 s plus 145224192 ns. The seconds alone, turned
    // into nanoseconds, would already overflow, although the sum fits.
    EXPECT_EQ(Time::FromTimespec(Time::ToTimespec(kLowest)), kLowest);
    EXPECT_EQ(Time::FromTimespec(Time::ToTimespec(kHighest)), kHighest);
    EXPECT_EQ(Time::FromTimespec(timespec{std::numeric_limits<time_t>::max(), 0}), kHighest);
    EXPECT_EQ(Time::FromTimespec(timespec{std::numeric_limits<time_t>::min(), 0}), kLowest);
}

TEST(CoreTimeTest, NowFollowsTheSystemClock) {
    const time_t before = time(nullptr);
    const CoreTime now = Time::Now();
    const time_t after = time(nullptr);
    EXPECT_GE(Time::ToTimespec(now).tv_sec, before);
    EXPECT_LE(Time::ToTimespec(now).tv_sec, after);
}

TEST(CoreTimeTest, LocalTimeAddsTheZoneOffset) {
    const char* saved = std::getenv("TZ");
    // The text is copied because setenv may invalidate what getenv returned. After that, saved
    // only tells an unset TZ from an empty one.
    const std::string previous = saved ? saved : "";
    struct Case {
        const char* zone;
        std::int64_t offsetSeconds;
    };
    // POSIX zone strings count westward, so "XST-3" is three hours ahead of UTC and "YST+5:30" is
    // behind it.
    for (Case c : {Case{"UTC0", 0}, Case{"XST-3", 3 * 3600}, Case{"YST+5:30", -(5 * 3600 + 1800)}}) {
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_EQ(Time::ToLocalTime(1000), 1000 + c.offsetSeconds * 1000000000) << c.zone;
    }
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    // The C library must reread TZ, or later tests in this process would keep the last zone of the
    // loop.
    tzset();
}

}  // namespace
}  // namespace Quillmar
