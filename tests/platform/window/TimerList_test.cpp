/*
 * Tests the timer bookkeeping on its own, without windows, threads or waiting. The caller passes
 * the time into Set and TakeDue, so each case builds its times from a fixed start and gets exact
 * results. Window handles serve only as keys here, together with the timer id.
 */
#include "platform/window/TimerList.h"

#include <gtest/gtest.h>

#include "platform/window/Messages.h"

namespace Quillmar::Win {
namespace {

using std::chrono::milliseconds;
using Clock = TimerList::Clock;

const HWND kWindow{0x100000001u};
const HWND kOther{0x100000002u};

TEST(TimerListTest, ClampsPeriods) {
    const struct {
        UINT given;
        long long kept;
    } cases[] = {{0, 10}, {9, 10}, {10, 10}, {500, 500}, {0xFFFFFFFFu, 0x7FFFFFFF}};
    // Short periods are raised to 10 ms, and the largest UINT is cut to the highest signed 32-bit
    // value.
    for (const auto& c : cases) EXPECT_EQ(TimerList::ClampPeriod(c.given).count(), c.kept) << c.given;
}

TEST(TimerListTest, FiresOncePerDueTimeAndCountsTheNextFromTheTick) {
    TimerList timers;
    const Clock::time_point start{};
    timers.Set(kWindow, 7, milliseconds(100), start);

    EXPECT_FALSE(timers.TakeDue(start + milliseconds(99), true));
    // A late read gets one tick, not one per missed period.
    const auto late = start + milliseconds(350);
    const std::optional<MSG> tick = timers.TakeDue(late, true);
    ASSERT_TRUE(tick);
    EXPECT_EQ(tick->hwnd, kWindow);
    EXPECT_EQ(tick->message, WM_TIMER);
    EXPECT_EQ(tick->wParam, 7u);
    EXPECT_FALSE(timers.TakeDue(late, true));
    // The next due time is 350 + 100 = 450 ms, counted from the late read and not from the missed
    // due time at 100 ms.
    EXPECT_EQ(timers.NextDue(), late + milliseconds(100));
}

TEST(TimerListTest, PeekingLeavesTheTimerDue) {
    TimerList timers;
    const Clock::time_point start{};
    timers.Set(kWindow, 1, milliseconds(10), start);
    const auto now = start + milliseconds(10);
    // A peek must not move the due time, or the removing read after it would find nothing.
    EXPECT_TRUE(timers.TakeDue(now, false));
    EXPECT_TRUE(timers.TakeDue(now, true));
    EXPECT_FALSE(timers.TakeDue(now, true));
}

TEST(TimerListTest, MostOverdueTimerGoesFirst) {
    TimerList timers;
    const Clock::time_point start{};
    timers.Set(kWindow, 1, milliseconds(50), start);
    timers.Set(kOther, 2, milliseconds(20), start);
    const auto now = start + milliseconds(60);
    // At 60 ms timer 2 is 40 ms late and timer 1 only 10 ms, so 2 goes first although it was set
    // second.
    EXPECT_EQ(timers.TakeDue(now, true)->wParam, 2u);
    EXPECT_EQ(timers.TakeDue(now, true)->wParam, 1u);
}

TEST(TimerListTest, SetRestartsKillAndKillAllRemove) {
    TimerList timers;
    const Clock::time_point start{};
    timers.Set(kWindow, 1, milliseconds(10), start);
    timers.Set(kWindow, 1, milliseconds(40), start + milliseconds(5));  // same id: restarted
    // 5 + 40 = 45 ms. Had the first setting survived beside the second, the next due time would be
    // 10 ms.
    EXPECT_EQ(timers.NextDue(), start + milliseconds(45));

    timers.Set(kWindow, 2, milliseconds(10), start);
    timers.Set(kOther, 1, milliseconds(10), start);
    EXPECT_TRUE(timers.Kill(kOther, 1));
    EXPECT_FALSE(timers.Kill(kOther, 1));
    // Must remove both timers of kWindow, the restarted 1 and the 2; the one of kOther is already
    // gone.
    timers.KillAll(kWindow);
    EXPECT_FALSE(timers.NextDue());
    EXPECT_FALSE(timers.TakeDue(start + milliseconds(1000), true));
}

}  // namespace
}  // namespace Quillmar::Win
