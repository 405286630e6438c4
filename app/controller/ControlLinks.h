#pragma once
// The parts of the run the controller talks to but does not own: the
// launcher connection, the agent link and the game environment. Each is
// absent (null) when the run has none.

#include "common/status/DownloadStatus.h"
#include "engine/api/IdleMonitor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Quillmar::App {

// The connection to the launcher that started this downloader.
class LauncherLink {
public:
    virtual ~LauncherLink() = default;
    virtual bool IsConnected() const = 0;
    virtual void SendError(std::string_view text, int severity) = 0;
    virtual void SendClose() = 0;
    virtual void SendProgress(std::int64_t doneBytes, std::int64_t totalBytes, std::int32_t downloadRate) = 0;
};

// The reports to the agent that runs this downloader.
class AgentLink {
public:
    virtual ~AgentLink() = default;
    virtual void PostErrorStatus(std::string_view text, int severity) = 0;
    virtual void ReportProgress(const Download::DownloadStatus& status) = 0;
};

// The installed game and the launcher around a background run.
class GameEnvironment {
public:
    virtual ~GameEnvironment() = default;
    // Another background downloader or the launcher holds the run.
    virtual bool IsOtherInstanceBlocking() = 0;
    // Finds the game and the tags the download may use.
    virtual void ProbeGameEnvironment() = 0;
    // The game found by the probe (0 for none); it names the default
    // download description of a background run.
    virtual std::int32_t GameId() const = 0;
    // Waits for the game as the launcher asks, then tells the window; runs
    // on the download thread before the download loop.
    virtual void WaitForGameThenNotify() = 0;
    // Watches the started launch target and finishes the window when it is
    // done; false when the watch cannot be started.
    virtual bool StartMonitorUpdaterThread(const std::string& launchTarget) = 0;
};

}  // namespace Quillmar::App
