#pragma once
// What the application controller asks of the download manager, and what the
// download manager asks of the application. The controller is written and
// tested against these interfaces; the engine implements the first and the
// controller the second.

#include "common/status/ControllerEvent.h"
#include "common/status/DownloadStatus.h"
#include "engine/api/IdleMonitor.h"
#include "engine/api/TorrentDescription.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Engine {

class IDownloadManager {
public:
    virtual ~IDownloadManager() = default;

    // Applies the session settings and adds the torrent paused. False when no
    // destination was chosen (the caller reports start error 9).
    virtual bool AddTorrent(std::shared_ptr<TorrentDescription> description, const std::string& priorityFile) = 0;
    // Starts the download thread once; later calls do nothing.
    virtual void Start() = 0;
    // Sets the storage abort flag and ends the download loop.
    virtual void Abort(bool wait) = 0;
    virtual void SetEnableP2P(bool enable) = 0;
    // Asks the download loop to rebuild and apply the session settings
    // (the active rate profile may have changed).
    virtual void RequestSettingsRebuild() = 0;
    virtual void PauseTorrentSession() = 0;
    virtual void Resume() = 0;

    virtual std::string GetDisplayName() const = 0;
    virtual std::string GetInfoHashHex() const = 0;
    virtual int GetDownloadType() const = 0;
    virtual int GetAutoLaunch() const = 0;  // -2 when the description has none
    virtual std::string GetLaunchTarget() const = 0;

    virtual void AddAcceptedTags(const std::vector<std::string>& tags) = 0;
    virtual bool HasPausedSessions() const = 0;
    virtual void PauseSession(const std::string& name) = 0;
    virtual void ResumeSession(const std::string& name) = 0;
};

// Controller event types posted to the window.
using Download::ControllerEvent;
using enum Download::ControllerEvent;

// Engine error numbers reported through kEventReportError.
enum EngineError : int {
    kErrorDiskFull = 2,
    kErrorIo = 4,
    kErrorFile = 6,
    kErrorTrackerRefused = 7,
    kErrorAccessDenied = 10,
};

class DownloadHost {
public:
    virtual ~DownloadHost() = default;

    // Asks for the destination folder (may ask the user). False when none.
    virtual bool ChooseSavePathFor(std::string& path, int choosePath, const std::string& keyHex) = 0;
    // Hands the download thread's filled record to the window (may drop it).
    virtual void PublishStatus(Download::DownloadStatusHolder& record) = 0;
    // Hands the progress to the launcher: the done and total bytes of the
    // record and the session's payload download rate (not zeroed while the
    // download loop winds down, unlike the record's rate).
    virtual void ForwardStatusToLauncher(std::int64_t doneBytes, std::int64_t totalBytes,
                                         std::int32_t downloadRate) = 0;
    // Reports the record to the local agent (does nothing outside agent mode).
    virtual void ReportAgentProgress(const Download::DownloadStatus& status) = 0;
    // Posts a controller event to the window.
    virtual void NotifyUI(int type, int value) = 0;
    // The worker-thread group's run flag.
    virtual bool IsAppRunning() const = 0;
    // Starts a named worker thread through the application's thread group.
    virtual bool StartApplicationThread(std::function<int()> body, const char* name) = 0;
    virtual void KeepSystemAwake() = 0;
    virtual bool UseBackgroundProfile() = 0;
    virtual bool IsBackgroundMode() = 0;
    virtual void SetUserIdle(bool idle) = 0;
    virtual bool IsUserIdle() const = 0;
    // The download mode of the run (1: the cookie-authenticated mode).
    virtual int GetDownloadMode() const = 0;
    // Background runs: waits for the game as the launcher asks, then notifies
    // the window; called on the download thread before the download loop.
    virtual void WaitForGameThenNotify() = 0;
    // The idle monitor the download loop samples in background mode; null
    // when none can be made (the user then counts as active).
    virtual std::unique_ptr<IdleMonitor> CreateIdleMonitor() = 0;
};

}  // namespace Engine
