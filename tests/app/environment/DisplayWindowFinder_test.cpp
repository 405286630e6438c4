#include "app/environment/DisplayWindowFinder.h"

#include <gtest/gtest.h>

#include <map>

#include "app/environment/InstalledGame.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestWindow.h"
#include "tests/support/VirtualDisplay.h"

namespace Quillmar::App {
namespace {

using Strings = std::vector<std::string>;

TEST(OpenWindowFinder, NoneWithoutADisplay) { EXPECT_EQ(OpenWindowFinder(":4094"), nullptr); }

// The fake clock's sleeps run the test's script: the windows change while
// the watch waits.
class ScriptedClock final : public WaitClock {
public:
    std::uint64_t Now() override { return now; }
    void Sleep(std::chrono::milliseconds duration) override {
        now += static_cast<std::uint64_t>(duration.count());
        if (onSleep) onSleep(now);
    }
    std::uint64_t now = 0;
    std::function<void(std::uint64_t)> onSleep;
};

class WindowWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen_.Started()) << "Xvfb did not start";
        finder_ = OpenWindowFinder(screen_.Name().c_str());
        ASSERT_NE(finder_, nullptr);
    }
    void Name(const Testing::TestWindow& window, const std::vector<std::string>& settings) {
        const Testing::ProgramResult result = window.Name(screen_, settings);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
    }
    InstalledGame Game() {
        InstalledGameOptions options;
        options.programDirectory = program_.Text() + "/";
        options.lockFolder = program_.Path();
        options.windowFinder = finder_;
        options.clock = clock_;
        options.localizedText = [](std::string_view key) {
            static const std::map<std::string_view, std::string> texts{
                {"VyrClass", "GxWindowClass"}, {"VyrTitle", "Vyr"}, {"UpdaterTitle", "Aktualisierung"}};
            const auto found = texts.find(key);
            return found == texts.end() ? std::string(key) : found->second;
        };
        options.finishWindow = [this] { finishedAt_ = clock_->now; };
        return InstalledGame(std::move(options));
    }

    Testing::VirtualDisplay screen_;
    Testing::TemporaryFolder program_{"quillmar-program"};
    std::shared_ptr<WindowFinder> finder_;
    std::shared_ptr<ScriptedClock> clock_ = std::make_shared<ScriptedClock>();
    std::optional<std::uint64_t> finishedAt_;
};

TEST_F(WindowWatchTest, GameWindowIsFoundByItsLocalizedClassAndTitle) {
    InstalledGame game = Game();
    EXPECT_FALSE(game.FindGameWindow());
    Testing::TestWindow window(screen_.Name(), true);
    ASSERT_TRUE(window.Created());
    Name(window, {"--name", "Vyr", "--class", "GxWindowClass"});
    EXPECT_TRUE(game.FindGameWindow());
    Name(window, {"--name", "Vyr - Options"});
    EXPECT_FALSE(game.FindGameWindow());
}

TEST_F(WindowWatchTest, UpdaterTitlesAreFoundInsideLongerTitles) {
    InstalledGame game = Game();
    Testing::TestWindow window(screen_.Name());
    ASSERT_TRUE(window.Created());
    for (const auto& [title, open] : std::vector<std::pair<std::string, bool>>{
             {"Quillmar Updater - 40%", true}, {"Vyr Aktualisierung", true}, {"Quillmar Update", false}}) {
        Name(window, {"--name", title});
        EXPECT_EQ(game.IsUpdaterWindowOpen(), open) << title;
    }
}

TEST_F(WindowWatchTest, MonitorWaitsWhileTheUpdaterWindowIsOpen) {
    Testing::TestWindow updater(screen_.Name());
    ASSERT_TRUE(updater.Created());
    Name(updater, {"--name", "Quillmar Updater"});
    // The updater closes while the watch sleeps for the fourth time.
    clock_->onSleep = [&updater](std::uint64_t now) {
        if (now == 4000) updater.Destroy();
    };
    InstalledGame game = Game();
    game.MonitorUpdaterThreadMain();
    // Seen at once and waited for; without it the watch would have waited
    // 15 s for an updater to show.
    EXPECT_EQ(finishedAt_, 4000u);
}

}  // namespace
}  // namespace Quillmar::App
