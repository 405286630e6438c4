/*
 * Coordinates a background run with the launcher, the updater and the game, which it observes
 * through named mutexes and window titles. ProbeGameEnvironment should run before the waits, as it
 * detects the game whose window they look for and stores the setting they read. The waits poll,
 * sleeping on the supplied clock, and end early when the application stops. Results go out through
 * optional callbacks in the options.
 */
#include "app/environment/InstalledGame.h"

#include <utility>

#include "app/environment/GameId.h"
#include "app/environment/LauncherMutex.h"
#include "app/environment/TagText.h"

namespace Quillmar::App {
namespace {

constexpr std::chrono::milliseconds kGamePoll{100};
constexpr std::chrono::milliseconds kUpdaterPoll{1000};
constexpr std::chrono::milliseconds kLauncherPoll{500};
constexpr std::uint64_t kUpdaterAppearsWithinMs = 15000;

// The process-wide mutex every background downloader takes.
constexpr std::string_view kBackgroundDownloaderMutex = "Quillmar Background Downloader";

}  // namespace

InstalledGame::InstalledGame(InstalledGameOptions options) : options_(std::move(options)) {
    if (!options_.clock) options_.clock = std::make_shared<SystemWaitClock>();
    if (!options_.probe) {
        GameProbe::Options probe;
        probe.programDirectory = options_.programDirectory;
        options_.probe = std::make_shared<GameProbe>(std::move(probe));
    }
}

std::string InstalledGame::Localized(std::string_view key) const {
    // Without a localizer the key itself serves as the text.
    return options_.localizedText ? options_.localizedText(key) : std::string(key);
}

WindowFinder* InstalledGame::Finder() {
    // The opener runs at most once, even when several threads ask. If it returns null, that answer
    // stays and the display is not tried again.
    std::call_once(finderOnce_, [this] {
        if (!options_.windowFinder && options_.openWindowFinder) options_.windowFinder = options_.openWindowFinder();
    });
    return options_.windowFinder.get();
}

bool InstalledGame::IsLauncherRunning() {
    return IsNamedMutexHeld(BuildInstanceMutexName(options_.programDirectory, "Vyr Launcher"), options_.lockFolder);
}

bool InstalledGame::AcquireSingleInstance() {
    std::lock_guard guard(instanceMutex_);
    // Repeated calls succeed at once and do not try to take mutexes this object already holds.
    if (!instanceLocks_.empty()) return true;
    // Gathered locally and stored only when both are held, so a non-empty instanceLocks_ means the
    // full set.
    std::vector<InstanceLock> locks;
    for (const std::string& name : {std::string(kBackgroundDownloaderMutex),
                                    BuildInstanceMutexName(options_.programDirectory, "Background Downloader")}) {
        std::optional<InstanceLock> lock = HoldNamedMutex(name, options_.lockFolder);
        if (!lock) return false;
        locks.push_back(std::move(*lock));
    }
    instanceLocks_ = std::move(locks);
    return true;
}

bool InstalledGame::IsOtherInstanceBlocking() {
    // A run started by the launcher expects it to be running, so only other runs are blocked by
    // it. The test below also takes the mutexes when they are free.
    if (!options_.launchedFromLauncher && IsLauncherRunning()) return true;
    return !AcquireSingleInstance();
}

void InstalledGame::ProbeGameEnvironment() {
    const std::vector<std::string> tags = ReadLauncherTags(options_.programDirectory, options_.log);
    if (options_.addLauncherTags) options_.addLauncherTags(tags);
    // Detection comes before the locale, so that the locale set is that of the game just found.
    options_.probe->DetectGameId();
    options_.probe->SetUserInterfaceLocale();
    std::int32_t setting = kNotLaunchedSetting;
    if (options_.launchedFromLauncher) {
        // An absent value and a missing reader both lead to the default setting, 1; a run not
        // started by the launcher keeps 4.
        const std::optional<std::uint32_t> stored =
            options_.readBackgroundSetting ? options_.readBackgroundSetting() : std::nullopt;
        setting = stored ? static_cast<std::int32_t>(*stored) : kDefaultBackgroundSetting;
    }
    backgroundSetting_.store(setting);
}

std::int32_t InstalledGame::GameId() const { return options_.probe->GameId(); }

bool InstalledGame::FindGameWindow() {
    WindowFinder* finder = Finder();
    if (!finder) return false;
    const std::int32_t game = GameId();
    return finder->FindWindow(Localized(GetGameWindowClassKey(game)), Localized(GetGameWindowTitleKey(game)));
}

bool InstalledGame::IsUpdaterWindowOpen() {
    WindowFinder* finder = Finder();
    if (!finder) return false;
    // The titles are built once, so a later change of locale does not alter the localized one.
    std::call_once(updaterTitlesOnce_, [this] { updaterTitles_ = {"Quillmar Updater", Localized("UpdaterTitle")}; });
    return finder->AnyTitleContains(updaterTitles_);
}

void InstalledGame::WaitForGameThenNotify() {
    if (options_.launchedFromLauncher) {
        if (!Finder()) {
            // Without a view of the screen the game window is never found,
            // and the wait would never end.
            LogLine(options_.log, "No window finder: the download does not wait for the game.\n");
        } else {
            // Waits until the launcher is gone and the game window is up, both seen in the same
            // pass. With setting 2 it then also waits for that window to close.
            WaitClock& clock = *options_.clock;
            while (Running() && (IsLauncherRunning() || !FindGameWindow())) clock.Sleep(kGamePoll);
            if (BackgroundDownloadSetting() == kWaitForGameEndSetting)
                while (Running() && FindGameWindow()) clock.Sleep(kGamePoll);
        }
    }
    // Sent on every path, including runs that did not wait and waits cut short by a stop.
    if (options_.postGameWatch) options_.postGameWatch();
}

bool InstalledGame::StartMonitorUpdaterThread(const std::string&) {
    // The watch looks at the windows and the launcher only; it needs nothing
    // of the launch target.
    if (!options_.startThread) return false;
    // The body captures this, so the object must outlive the thread.
    return options_.startThread(
        [this] {
            MonitorUpdaterThreadMain();
            return 0;
        },
        "Monitor Updater Thread");
}

void InstalledGame::MonitorUpdaterThreadMain() {
    WaitClock& clock = *options_.clock;
    // Bounds only the wait for the updater to appear: after 15000 ms without its window the watch
    // moves on. Once the window is seen, the wait for it to close has no time limit.
    const std::uint64_t start = clock.Now();
    // The first two waits also end when the application stops, so that its
    // shutdown never waits on an updater window left open.
    while (Running() && !IsUpdaterWindowOpen() && clock.Now() - start < kUpdaterAppearsWithinMs)
        clock.Sleep(kUpdaterPoll);
    while (Running() && IsUpdaterWindowOpen()) clock.Sleep(kUpdaterPoll);
    while (Running()) {
        // Without a window finder the game is never seen, so only the launcher's exit or a stop
        // ends this loop.
        if (!IsLauncherRunning() || FindGameWindow()) break;
        clock.Sleep(kLauncherPoll);
    }
    // Reached after a stop as well, so the window is finished however the watch ends.
    if (options_.finishWindow) options_.finishWindow();
}

}  // namespace Quillmar::App
