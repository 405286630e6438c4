/*
 * Checks the idle source that asks an X display, using a virtual display of the test's own. The
 * main test lets the display go idle, sends a key press and expects the time since input to fall.
 * It then samples the same display through the monitor and adapter.
 */
#include "app/idle/ScreenSaverIdleSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/time/Clock.h"
#include "tests/support/VirtualDisplay.h"

namespace Quillmar::App {
namespace {

using namespace std::chrono_literals;

// Gives the milliseconds since the last input, or nothing when the source fails. Both ticks are 32
// bits wide, so the clock is cut to match before the two are compared.
std::optional<std::uint32_t> SinceInput(IdleSource& source) {
    const auto now = static_cast<std::uint32_t>(Time::GetMilliseconds());
    std::uint32_t last = 0;
    if (!source.GetLastInputTick(now, last)) return std::nullopt;
    return Time::Elapsed(last, now);
}

TEST(ScreenSaverIdleSource, WithoutADisplayEverySampleFails) {
    IdleMonitorAdapter monitor(std::make_unique<CIdleStateLinux>(std::make_unique<ScreenSaverIdleSource>(":4092")));
    ASSERT_TRUE(monitor.Open());
    int state = 42;
    EXPECT_FALSE(monitor.Update(state));
    EXPECT_EQ(state, 42);
}

TEST(ScreenSaverIdleSource, InputOnTheDisplayMakesTheUserActiveAgain) {
    Testing::VirtualDisplay screen;
    ASSERT_TRUE(screen.Started()) << "Xvfb did not start";
    ScreenSaverIdleSource source(screen.Name());

    // Bounded waits on the display's own idle counter, never on a fixed sleep.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Waits for a full second without input first; from a count near zero, a later drop could not
    // be told apart reliably.
    std::uint32_t before = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto since = SinceInput(source);
        ASSERT_TRUE(since) << "no screen saver extension";
        before = *since;
        if (before >= 1000) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_GE(before, 1000u);

    const Testing::ProgramResult typed = screen.Run({"xdotool", "key", "shift"});
    ASSERT_EQ(typed.exitCode, 0) << typed.errors;
    bool reset = false;
    while (!reset && std::chrono::steady_clock::now() < deadline) {
        // A failed sample is taken as the old count, which is not below itself, so it never passes
        // for a reset.
        reset = SinceInput(source).value_or(before) < before;
        if (!reset) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(reset);

    // The monitor the download loop samples: input well within five minutes.
    IdleMonitorAdapter monitor(
        std::make_unique<CIdleStateLinux>(std::make_unique<ScreenSaverIdleSource>(screen.Name())));
    ASSERT_TRUE(monitor.Open());
    int state = 42;
    ASSERT_TRUE(monitor.Update(state));
    EXPECT_EQ(state, CIdleState::kActive);
}

}  // namespace
}  // namespace Quillmar::App
