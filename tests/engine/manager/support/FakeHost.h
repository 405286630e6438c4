#pragma once
// A controller stand-in that records what the download manager asks of it.
// Thread-safe: the download loop calls it from its own thread.

#include "common/config/Config.h"
#include "engine/api/DownloadManager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace EngineTest {

// It also answers the configuration's run-mode questions: the background
// throttle applies in background mode while the user is active.
class FakeHost final : public Engine::DownloadHost, public Quillmar::App::RunModeQueries {
public:
    // What the host answers; set before the manager is made.
    std::string savePath;
    bool chooseSavePath = true;
    bool backgroundMode = false;
    int downloadMode = 0;
    std::function<std::unique_ptr<Engine::IdleMonitor>()> idleMonitorFactory;

    ~FakeHost() override;

    bool ChooseSavePathFor(std::string& path, int choosePath, const std::string& keyHex) override;
    void PublishStatus(Download::DownloadStatusHolder& record) override;
    void ForwardStatusToLauncher(std::int64_t done, std::int64_t total, std::int32_t rate) override;
    void ReportAgentProgress(const Download::DownloadStatus& status) override;
    void NotifyUI(int type, int value) override;
    bool IsAppRunning() const override { return appRunning_; }
    bool StartApplicationThread(std::function<int()> body, const char* name) override;
    void KeepSystemAwake() override;
    bool UseBackgroundProfile() const override {
        return Quillmar::App::SelectsBackgroundProfile(backgroundMode, IsUserIdle(), false);
    }
    bool UseBackgroundProfile() override { return std::as_const(*this).UseBackgroundProfile(); }
    bool IsBackgroundMode() const override { return backgroundMode; }
    bool IsBackgroundMode() override { return backgroundMode; }
    void SetUserIdle(bool idle) override;
    bool IsUserIdle() const override;
    int GetDownloadMode() const override { return downloadMode; }
    void WaitForGameThenNotify() override;
    std::unique_ptr<Engine::IdleMonitor> CreateIdleMonitor() override {
        return idleMonitorFactory ? idleMonitorFactory() : nullptr;
    }

    void StopApp() { appRunning_ = false; }

    struct Snapshot {
        std::vector<std::pair<int, int>> events;  // NotifyUI(type, value)
        std::vector<std::string> threadNames;
        std::vector<std::pair<int, std::string>> savePathQueries;  // (choose path, key)
        std::vector<bool> userIdleCalls;
        int published = 0;
        int agentReports = 0;
        int keepAwake = 0;
        int gameWaits = 0;
        std::optional<Download::DownloadStatus> lastRecord;
        std::vector<Download::PeerRow> firstPeerRows;  // of the first record that had any
        std::vector<std::int64_t> launcher;            // done, total, rate of the last forward
    };
    Snapshot Take() const;
    // Waits until `done` holds for the recorded calls, at most `limit`.
    bool WaitFor(const std::function<bool(const Snapshot&)>& done, std::chrono::milliseconds limit) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Snapshot state_;
    bool userIdle_ = false;
    std::atomic<bool> appRunning_{true};
    std::vector<std::thread> threads_;
};

}  // namespace EngineTest
