#include "app/environment/InstalledGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/environment/GameId.h"
#include "app/environment/LauncherMutex.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

namespace Quillmar::App {
namespace {

using Strings = std::vector<std::string>;

// Time moves only when a wait sleeps.
class FakeClock final : public WaitClock {
public:
    std::uint64_t Now() override { return now; }
    void Sleep(std::chrono::milliseconds duration) override {
        now += static_cast<std::uint64_t>(duration.count());
        ++sleeps;
    }
    std::uint64_t now = 1'000'000;
    int sleeps = 0;
};

// Windows that are there during given spans of the fake clock's time.
class ScriptedWindows final : public WindowFinder {
public:
    struct Span {
        std::uint64_t from, until;
    };
    explicit ScriptedWindows(FakeClock& clock) : clock_(clock) {}

    bool FindWindow(std::string_view className, std::string_view title) override {
        lastClass = std::string(className);
        lastTitle = std::string(title);
        return Within(game);
    }
    bool AnyTitleContains(std::span<const std::string> texts) override {
        titles.assign(texts.begin(), texts.end());
        return Within(updater);
    }

    std::vector<Span> game, updater;
    std::string lastClass, lastTitle;
    Strings titles;

private:
    bool Within(const std::vector<Span>& spans) const {
        for (const Span& s : spans)
            if (clock_.now >= s.from && clock_.now < s.until) return true;
        return false;
    }
    FakeClock& clock_;
};

class InstalledGameTest : public ::testing::Test {
protected:
    static constexpr std::uint64_t kStart = 1'000'000;

    InstalledGameOptions Options() {
        InstalledGameOptions options;
        options.programDirectory = program_.Text() + "/";
        options.probe = std::make_shared<GameProbe>(GameProbe::Options{program_.Path(), program_.Path(), {}});
        options.lockFolder = locks_.Path();
        options.log = [this](std::string_view line) { log_.emplace_back(line); };
        options.addLauncherTags = [this](const Strings& tags) { tags_.insert(tags_.end(), tags.begin(), tags.end()); };
        options.localizedText = [](std::string_view key) { return "<" + std::string(key) + ">"; };
        options.isAppRunning = [this] { return running_; };
        options.postGameWatch = [this] { journal_.push_back("game watch at " + std::to_string(clock_->now - kStart)); };
        options.finishWindow = [this] { journal_.push_back("finish at " + std::to_string(clock_->now - kStart)); };
        options.clock = clock_;
        options.windowFinder = windows_;
        return options;
    }
    std::optional<InstanceLock> HoldLauncher() {
        return HoldNamedMutex(BuildInstanceMutexName(program_.Text() + "/", "Vyr Launcher"), locks_.Path());
    }

    Testing::TemporaryFolder program_{"quillmar-program"};
    Testing::TemporaryFolder locks_{"quillmar-locks"};
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    std::shared_ptr<ScriptedWindows> windows_ = std::make_shared<ScriptedWindows>(*clock_);
    Strings log_, tags_, journal_;
    bool running_ = true;
};

TEST_F(InstalledGameTest, ProbeReadsTheLauncherTagsAndTheGame) {
    const struct {
        const char* file;  // nullptr: no launcher configuration
        Strings tags;
        const char* value;
    } cases[] = {
        {"SET downloaderTags \"a,,b\"\n", {"a", "", "b", "NEXT"}, "a,,b"},
        {"SET downloaderTags \"hd,\"\n", {"hd", "", "NEXT"}, "hd,"},
        {"SET locale \"deDE\"\n", {"", "NEXT"}, ""},
        {nullptr, {"", "NEXT"}, ""},
    };
    const std::string path = program_.Text() + "/KBX/Launcher.kbx";
    for (const auto& c : cases) {
        std::filesystem::remove_all(program_ / "KBX");
        if (c.file) {
            std::filesystem::create_directories(program_ / "KBX");
            Testing::WriteWholeFile(path, c.file);
        }
        tags_.clear();
        log_.clear();
        InstalledGame game(Options());
        game.ProbeGameEnvironment();
        EXPECT_EQ(tags_, c.tags) << c.value;
        EXPECT_EQ(log_, Strings{"Found downloader tags: '" + std::string(c.value) + "' from '" + path + "'.\n"});
    }

    Testing::WriteWholeFile(program_ / "DR2.exe", "");
    InstalledGame game(Options());
    EXPECT_EQ(game.GameId(), kNoGame);
    game.ProbeGameEnvironment();
    EXPECT_EQ(game.GameId(), kGameDR2);
}

TEST_F(InstalledGameTest, BackgroundSettingComesFromTheStoreOnlyForALauncherStartedRun) {
    const struct {
        bool launched;
        std::optional<std::uint32_t> stored;
        std::int32_t setting;
    } cases[] = {
        {false, 2, 4}, {false, std::nullopt, 4}, {true, std::nullopt, 1}, {true, 2, 2}, {true, 0, 0}, {true, 7, 7},
    };
    for (const auto& c : cases) {
        InstalledGameOptions options = Options();
        options.launchedFromLauncher = c.launched;
        options.readBackgroundSetting = [&c] { return c.stored; };
        InstalledGame game(std::move(options));
        game.ProbeGameEnvironment();
        EXPECT_EQ(game.BackgroundDownloadSetting(), c.setting) << c.launched << " " << c.stored.value_or(99);
    }
}

TEST_F(InstalledGameTest, OtherInstanceBlocksThroughTheLauncherOrTheSingleInstanceMutexes) {
    {
        InstalledGame first(Options());
        EXPECT_FALSE(first.IsOtherInstanceBlocking());
        EXPECT_FALSE(first.IsOtherInstanceBlocking()) << "its own mutexes do not block it";
        InstalledGame second(Options());
        EXPECT_TRUE(second.IsOtherInstanceBlocking());
    }
    auto launcher = HoldLauncher();
    ASSERT_TRUE(launcher);
    EXPECT_TRUE(InstalledGame(Options()).IsOtherInstanceBlocking()) << "a launcher runs beside a run it did not start";
    InstalledGameOptions launched = Options();
    launched.launchedFromLauncher = true;
    EXPECT_FALSE(InstalledGame(std::move(launched)).IsOtherInstanceBlocking());
}

TEST_F(InstalledGameTest, GameWindowIsLookedUpByTheGamesLocalizedKeys) {
    Testing::WriteWholeFile(program_ / "Gravenholt III.exe", "");
    // The finder is opened on first use, once.
    int opened = 0;
    InstalledGameOptions options = Options();
    options.windowFinder = nullptr;
    options.openWindowFinder = [this, &opened] {
        ++opened;
        return windows_;
    };
    InstalledGame game(std::move(options));
    game.ProbeGameEnvironment();
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(game.FindGameWindow());
    EXPECT_EQ(windows_->lastClass, "<Q3Class>");
    EXPECT_EQ(windows_->lastTitle, "<Q3Title>");
    EXPECT_FALSE(game.IsUpdaterWindowOpen());
    EXPECT_EQ(windows_->titles, (Strings{"Quillmar Updater", "<UpdaterTitle>"}));
    EXPECT_EQ(opened, 1);
}

TEST_F(InstalledGameTest, GameWaitOfALauncherStartedRun) {
    const struct {
        const char* what;
        bool launched;
        bool finder;
        std::uint32_t setting;
        std::vector<ScriptedWindows::Span> game;
        const char* journal;
    } cases[] = {
        {"not started by the launcher", false, true, 1, {}, "game watch at 0"},
        {"no window finder: skipped", true, false, 1, {}, "game watch at 0"},
        {"until the game is up", true, true, 1, {{kStart + 3000, ~0ull}}, "game watch at 3000"},
        {"setting 2: until the game has ended", true, true, 2, {{kStart + 3000, kStart + 9000}}, "game watch at 9000"},
        {"the application stops first", true, true, 1, {}, "game watch at 20000"},
    };
    for (const auto& c : cases) {
        clock_->now = kStart;
        windows_->game = c.game;
        journal_.clear();
        log_.clear();
        InstalledGameOptions options = Options();
        options.launchedFromLauncher = c.launched;
        options.readBackgroundSetting = [&c] { return c.setting; };
        if (!c.finder) options.windowFinder = nullptr;
        options.isAppRunning = [this] { return clock_->now - kStart < 20000; };
        InstalledGame game(std::move(options));
        game.ProbeGameEnvironment();
        game.WaitForGameThenNotify();
        EXPECT_EQ(journal_, Strings{c.journal}) << c.what;
        EXPECT_EQ(log_.size(), c.finder ? 1u : 2u) << c.what;
    }
}

TEST_F(InstalledGameTest, GameWaitHoldsWhileTheLauncherRuns) {
    InstalledGameOptions options = Options();
    options.launchedFromLauncher = true;
    auto launcher = std::make_shared<std::optional<InstanceLock>>(HoldLauncher());
    ASSERT_TRUE(*launcher);
    windows_->game = {{0, ~0ull}};
    // The launcher goes away after four seconds.
    struct LauncherClock final : WaitClock {
        std::shared_ptr<FakeClock> clock;
        std::shared_ptr<std::optional<InstanceLock>> launcher;
        std::uint64_t Now() override { return clock->Now(); }
        void Sleep(std::chrono::milliseconds d) override {
            clock->Sleep(d);
            if (clock->now - kStart >= 4000) launcher->reset();
        }
    };
    auto launcherClock = std::make_shared<LauncherClock>();
    launcherClock->clock = clock_;
    launcherClock->launcher = launcher;
    options.clock = launcherClock;
    InstalledGame game(std::move(options));
    game.WaitForGameThenNotify();
    EXPECT_EQ(journal_, Strings{"game watch at 4000"});
}

TEST_F(InstalledGameTest, MonitorAfterTheLaunch) {
    const struct {
        const char* what;
        std::vector<ScriptedWindows::Span> updater, game;
        bool launcherUntilGame;
        const char* journal;
    } cases[] = {
        {"no updater ever: on after 15 s", {}, {}, false, "finish at 15000"},
        {"the updater shows at 3 s and closes at 40 s",
         {{kStart + 3000, kStart + 40000}},
         {},
         false,
         "finish at 40000"},
        {"the updater shows too late", {{kStart + 15500, kStart + 40000}}, {}, false, "finish at 15000"},
        {"the launcher runs until the game is up", {}, {{kStart + 21000, ~0ull}}, true, "finish at 21000"},
    };
    for (const auto& c : cases) {
        clock_->now = kStart;
        windows_->updater = c.updater;
        windows_->game = c.game;
        journal_.clear();
        std::optional<InstanceLock> launcher;
        if (c.launcherUntilGame) launcher = HoldLauncher();
        InstalledGame game(Options());
        game.MonitorUpdaterThreadMain();
        EXPECT_EQ(journal_, Strings{c.journal}) << c.what;
    }
}

TEST_F(InstalledGameTest, MonitorEndsWhenTheApplicationStops) {
    windows_->updater = {{kStart, ~0ull}};
    InstalledGameOptions options = Options();
    options.isAppRunning = [this] { return clock_->now - kStart < 5000; };
    InstalledGame game(std::move(options));
    game.MonitorUpdaterThreadMain();
    EXPECT_EQ(journal_, Strings{"finish at 5000"});
}

TEST_F(InstalledGameTest, MonitorRunsOnAnApplicationThread) {
    std::string started;
    InstalledGameOptions options = Options();
    options.startThread = [&started](std::function<int()> body, const char* name) {
        started = name;
        return body() == 0;
    };
    InstalledGame game(std::move(options));
    EXPECT_TRUE(game.StartMonitorUpdaterThread("game/Launcher"));
    EXPECT_EQ(started, "Monitor Updater Thread");
    EXPECT_EQ(journal_, Strings{"finish at 15000"});

    InstalledGameOptions none = Options();
    EXPECT_FALSE(InstalledGame(std::move(none)).StartMonitorUpdaterThread("game/Launcher"));
}

}  // namespace
}  // namespace Quillmar::App
