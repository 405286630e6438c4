#pragma once
// The application controller: the one object between the window (main
// thread), the download thread and the control channels. It owns the
// download manager and the worker-thread group, holds the status record the
// window reads, and decides which description to use, whether the
// destination may be used, what happens when the download finishes and how
// an error reaches the user.

#include "app/controller/ApplicationSetup.h"
#include "app/controller/InstanceLock.h"
#include "app/controller/WorkerThreadGroup.h"
#include "common/config/Config.h"
#include "app/registry/InstallPathEntry.h"
#include "common/status/DownloadStatus.h"
#include "core/thread/CriticalSection.h"
#include "engine/api/DownloadManager.h"
#include "ui/common/CommonUI.h"
#include "ui/common/UIHost.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace Quillmar::App {

// Start error numbers of StartDownload besides those of the description
// sources (1 no valid description, 7 description not accepted).
inline constexpr int kStartErrorDestinationInUse = 6;
inline constexpr int kStartErrorAddRefused = 9;

// Values of "autolaunch": what happens once the download has finished.
enum AutoLaunch : std::int32_t {
    kAutoLaunchNotGiven = -2,
    kAutoLaunchAndStay = 0,
    kAutoLaunchAndCloseLauncher = 1,
    kAutoLaunchAndFinish = 2,
    kAutoLaunchFinishOnly = 4,
};

class Application final : public Engine::DownloadHost, public Download::UIHost {
public:
    explicit Application(ApplicationSetup setup);
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    Engine::IDownloadManager* GetDownloadManager() const { return downloadManager_.get(); }
    WorkerThreadGroup& ThreadGroup() { return threadGroup_; }

    // Registered while the main dialog runs; null before and after. Once this
    // returns with null, no other thread is inside a call of the old one.
    void SetUserInterface(Download::CommonUI* ui) override;
    void SetLauncherLink(std::shared_ptr<LauncherLink> link);
    void SetFullSpeedBackground(bool fullSpeed) { fullSpeedBackground_.store(fullSpeed); }

    std::int32_t GetDownloadMode() const override { return downloadMode_.load(); }
    void SetDownloadMode(std::int32_t mode) { downloadMode_.store(mode); }
    bool IsUserIdle() const override { return userIdle_.load(); }
    void SetUserIdle(bool idle) override { userIdle_.store(idle); }
    // Empty when no pane address was allowed.
    const std::string& GetPaneUrl() const { return paneUrl_; }
    void SetPaneUrlIfAllowed(std::string_view text);
    const std::string& GetSaveDirectory() const { return config_.saveDirectory; }
    std::string GetDownloadTitleText() const override;

    // Run modes, from the configuration.
    bool IsHiddenProcessing() const override;
    bool IsAgentMode() const;
    // The "background" option, or this program's file named
    // "BackgroundDownloader.exe" in any letter case.
    bool IsBackgroundMode() override;
    bool IsLauncherBackgroundRun() override;
    bool UseBackgroundProfile() override;

    // The status hand-over between the download thread and the window.
    void PublishStatus(Download::DownloadStatusHolder& record) override;
    void RefreshStatus() override;
    std::int64_t DroppedStatusUpdates() const { return droppedStatusUpdates_.load(); }

    // Calls of the registered interface; nothing when none is registered.
    void NotifyUI(int type, int value) override;
    void ReportStartError(int error);
    void UIFinish();
    void UIShowWindow() override;
    void UIRemoveTrayIcon();
    void ShowBackgroundState() override;
    void ApplyUIBackgroundState();

    // The start of the download (main thread, once the window is up).
    void StartDownloaderThread() override;
    // 0 started, else a start error number.
    int StartDownload();
    bool ChooseSavePathFor(std::string& path, int choosePath, const std::string& keyHex) override;
    bool ChooseDestination(std::string& path);
    // Marks the destination of the download as in use; false when another
    // running downloader already has it.
    bool PrepareSavePath(std::string_view directory, std::string_view name);

    // Controller events, on the main thread.
    void HandleUIRequest(int type, int value) override;
    void OnDownloadFinished();
    // Any thread.
    bool IsDownloadFinished() const { return downloadFinished_.load(); }
    void RunLaunchTarget();
    void ReportError(int error);

    bool RequestAppClose();
    bool StartAgentLink();
    void SendCloseToLauncher();
    void ForwardStatusToLauncher(std::int64_t doneBytes, std::int64_t totalBytes, std::int32_t downloadRate) override;
    void ReportAgentProgress(const Download::DownloadStatus& status) override;
    void WaitForGameThenNotify() override;
    std::unique_ptr<Engine::IdleMonitor> CreateIdleMonitor() override;
    bool IsAppRunning() const override { return threadGroup_.IsRunning(); }
    bool StartApplicationThread(std::function<int()> body, const char* name) override;
    void KeepSystemAwake() override;

private:
    // The configuration asks the controller for the run mode.
    class RunModeAnswers final : public RunModeQueries {
    public:
        explicit RunModeAnswers(Application& application) : application_(application) {}
        bool IsBackgroundMode() const override { return application_.IsBackgroundMode(); }
        bool UseBackgroundProfile() const override { return application_.UseBackgroundProfile(); }

    private:
        Application& application_;
    };

    void Log(std::string_view line) const;
    std::string LocalizedText(std::string_view key) const;
    std::string ErrorText(int error) const;
    bool ChooseSavePath(std::string& path, int descriptionChoosePath, const std::string& key);
    // The destination remembered for a download, by its info-hash.
    InstallPathEntry RememberedDestination(const std::string& infoHashHex) const;
    std::shared_ptr<LauncherLink> ConnectedLauncher() const;
    std::shared_ptr<AgentLink> Agent() const;
    // Posting operations may come from any thread; the rest only from the main thread.
    void PostToUI(const std::function<void(Download::CommonUI&)>& call);
    void CallUI(const std::function<void(Download::CommonUI&)>& call);
    bool TryTakeStatusWord();
    void ReleaseStatusWord();

    ApplicationSetup setup_;
    Config& config_;
    RunModeAnswers runModeAnswers_{*this};
    bool programNamedBackground_ = false;

    Download::DownloadStatusHolder sharedStatus_;
    std::atomic<std::int32_t> statusHandOverFlag_{0};
    std::atomic<std::int64_t> droppedStatusUpdates_{0};

    // Shared by the posting calls, which may come from any thread (and meet on
    // the busy word); exclusive while the interface is registered or cleared.
    std::shared_mutex uiMutex_;
    Download::CommonUI* ui_ = nullptr;
    mutable std::mutex linksMutex_;
    std::shared_ptr<LauncherLink> launcher_;
    std::shared_ptr<AgentLink> agent_;
    std::atomic<bool> launcherCloseRequested_{false};

    std::atomic<std::int32_t> downloadMode_{0};
    std::atomic<bool> userIdle_{false};
    std::atomic<bool> fullSpeedBackground_{false};
    std::string paneUrl_;
    std::string downloadFolder_;  // where the download manager was told to store the download
    std::atomic<bool> downloadFinished_{false};
    bool errorReported_ = false;

    CriticalSection applicationLock_;  // guards the instance lock
    std::optional<InstanceLock> instanceLock_;

    WorkerThreadGroup threadGroup_;
    std::unique_ptr<Engine::IDownloadManager> downloadManager_;
};

}  // namespace Quillmar::App
