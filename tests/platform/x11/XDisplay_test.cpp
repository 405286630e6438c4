/*
 * Tests XDisplay against a virtual X server that each fixture test starts for itself. Helper
 * windows and xdotool act on that server from outside, and the tests then read the result through
 * XDisplay, as a window list or as the time since the last input.
 */
#include "platform/x11/XDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/TestWindow.h"
#include "tests/support/VirtualDisplay.h"

namespace Quillmar::Platform {
namespace {

using namespace std::chrono_literals;

TEST(XDisplay, NoDisplayToReach) { EXPECT_EQ(XDisplay::Open(":4093"), nullptr); }

class XDisplayTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so tests may use display_ without
    // checking it.
    void SetUp() override {
        ASSERT_TRUE(screen_.Started()) << "Xvfb did not start";
        display_ = XDisplay::Open(screen_.Name().c_str());
        ASSERT_NE(display_, nullptr);
    }
    void Name(const Testing::TestWindow& window, const std::vector<std::string>& settings) {
        const Testing::ProgramResult result = window.Name(screen_, settings);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
    }
    // All three strings must match on the same window; a mix from two windows does not count.
    bool Listed(const std::string& instance, const std::string& klass, const std::string& title) {
        for (const TopLevelWindow& w : display_->TopLevelWindows())
            if (w.instanceName == instance && w.className == klass && w.title == title) return true;
        return false;
    }

    Testing::VirtualDisplay screen_;
    // Declared after screen_, so it is destroyed before the screen it was opened on.
    std::unique_ptr<XDisplay> display_;
};

TEST_F(XDisplayTest, TopLevelWindowsAreListedWithClassAndTitleFramedOrNot) {
    EXPECT_TRUE(display_->TopLevelWindows().empty());
    Testing::TestWindow updater(screen_.Name());
    Testing::TestWindow game(screen_.Name(), true);
    ASSERT_TRUE(updater.Created() && game.Created());
    Name(updater, {"--name", "Quillmar Updater ✓"});
    Name(game, {"--name", "Vyr", "--classname", "vyr", "--class", "GxWindowClass"});
    EXPECT_TRUE(Listed("", "", "Quillmar Updater ✓"));
    EXPECT_TRUE(Listed("vyr", "GxWindowClass", "Vyr"));

    game.Destroy();
    EXPECT_FALSE(Listed("vyr", "GxWindowClass", "Vyr"));
    // Only the updater is left, so the list holds no stray entry for the destroyed window.
    EXPECT_EQ(display_->TopLevelWindows().size(), 1u);
}

TEST_F(XDisplayTest, InputResetsTheTimeSinceInput) {
    // Bounded waits on the display's own idle counter, never on a fixed sleep.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::uint64_t before = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto idle = display_->MillisecondsSinceInput();
        ASSERT_TRUE(idle) << "no screen saver extension";
        before = *idle;
        // Waits for a full second of idle time, so that a count restarted by the input has room to
        // be seen below the old one.
        if (before >= 1000) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_GE(before, 1000u);

    const Testing::ProgramResult moved = screen_.Run({"xdotool", "mousemove", "17", "23"});
    ASSERT_EQ(moved.exitCode, 0) << moved.errors;
    // Without the input the count only grows; with it, it starts again.
    bool reset = false;
    while (!reset && std::chrono::steady_clock::now() < deadline) {
        // A failed read falls back to before, which is not less than itself, so it counts as no
        // reset and the loop tries again until the shared deadline.
        reset = display_->MillisecondsSinceInput().value_or(before) < before;
        if (!reset) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(reset);
}

}  // namespace
}  // namespace Quillmar::Platform
