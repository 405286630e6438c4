#pragma once
// The installed game and its launcher around a background run: the probe of
// the game, its locale and the launcher's tags; whether the launcher or
// another background downloader holds the run; the wait for the game before
// the download and the watch of the updater and the game after it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/controller/ControlLinks.h"
#include "app/controller/InstanceLock.h"
#include "app/description/LogSink.h"
#include "app/environment/GameLocale.h"
#include "app/environment/WaitClock.h"
#include "app/environment/WindowFinder.h"

namespace Quillmar::App {

// The background download setting of a run not started by the launcher.
inline constexpr std::int32_t kNotLaunchedSetting = 4;
// The setting when the launcher started the run and the value is absent.
inline constexpr std::int32_t kDefaultBackgroundSetting = 1;
// With this setting a launcher-started run also waits for the game to end.
inline constexpr std::int32_t kWaitForGameEndSetting = 2;

struct InstalledGameOptions {
    std::shared_ptr<GameProbe> probe;
    // The program's folder with its final separator.
    std::string programDirectory;
    // Where the mutexes' lock files go; empty: the user's runtime folder.
    std::filesystem::path lockFolder;
    LogSink log;
    // The launcher started this run ("launchedfromlauncher").
    bool launchedFromLauncher = false;
    // Appends to the process's launcher tags.
    std::function<void(const std::vector<std::string>&)> addLauncherTags;
    // The stored background download setting; nothing when absent.
    std::function<std::optional<std::uint32_t>()> readBackgroundSetting;
    // Null when the windows of the screen cannot be seen.
    std::shared_ptr<WindowFinder> windowFinder;
    // Opens the window finder on first use instead (null when there is none),
    // so that a run that never looks at windows never opens the display.
    std::function<std::shared_ptr<WindowFinder>()> openWindowFinder;
    // The localized text of a string-table key.
    std::function<std::string(std::string_view key)> localizedText;
    // The application still runs; the waits end when it stops.
    std::function<bool()> isAppRunning;
    // Tells the main window that the game wait is over.
    std::function<void()> postGameWatch;
    // Finishes the main window.
    std::function<void()> finishWindow;
    // Starts a worker thread of the application; false when it cannot.
    std::function<bool(std::function<int()> body, const char* name)> startThread;
    // Null: the system's clock.
    std::shared_ptr<WaitClock> clock;
};

class InstalledGame final : public GameEnvironment {
public:
    explicit InstalledGame(InstalledGameOptions options);

    bool IsOtherInstanceBlocking() override;
    void ProbeGameEnvironment() override;
    std::int32_t GameId() const override;
    void WaitForGameThenNotify() override;
    bool StartMonitorUpdaterThread(const std::string& launchTarget) override;

    // Runs the watch after the launch: waits up to 15 s for the updater, while
    // it is open, then until the launcher is gone or the game is up; then
    // finishes the window.
    void MonitorUpdaterThreadMain();

    bool IsLauncherRunning();
    bool FindGameWindow();
    bool IsUpdaterWindowOpen();
    // Takes the background downloader's single-instance mutexes for the rest
    // of the process; false when another process holds one of them.
    bool AcquireSingleInstance();

    std::int32_t BackgroundDownloadSetting() const { return backgroundSetting_.load(); }

private:
    bool Running() const { return !options_.isAppRunning || options_.isAppRunning(); }
    WindowFinder* Finder();
    std::string Localized(std::string_view key) const;

    InstalledGameOptions options_;
    std::atomic<std::int32_t> backgroundSetting_{kNotLaunchedSetting};
    std::once_flag finderOnce_;
    std::once_flag updaterTitlesOnce_;
    std::vector<std::string> updaterTitles_;
    std::mutex instanceMutex_;
    std::vector<InstanceLock> instanceLocks_;
};

}  // namespace Quillmar::App
