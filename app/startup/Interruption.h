#pragma once
// What SIGINT and SIGTERM do, by how far the run has come: before the main
// window exists the process ends at once; while it exists the window is
// closed, so the run ends in its normal order; once shutdown has begun it
// goes on. A second signal ends the process at once, whatever it is doing.
// A signal that comes before the download has finished makes the exit code
// 128 + the signal's number, so that no caller takes a half-finished
// download as done.

#include <functional>
#include <mutex>

namespace Quillmar::App {

class Interruption {
public:
    struct Actions {
        std::function<void(int exitCode)> exitNow;  // ends the process at once
        std::function<void()> closeMainWindow;      // starts the normal end
    };

    explicit Interruption(Actions actions) : actions_(std::move(actions)) {}

    // Main thread: the main window is about to be made; downloadFinished
    // answers until ShutdownStarting.
    void WindowStarting(std::function<bool()> downloadFinished);
    void ShutdownStarting();

    // The signal watcher's thread.
    void OnSignal(int signal);

    // 128 + the first signal that came before the download had finished; 0
    // when none did.
    int ExitCode() const;

private:
    enum class Phase { StartUp, Window, Shutdown };

    bool DownloadFinished() const;

    Actions actions_;
    mutable std::mutex mutex_;
    Phase phase_ = Phase::StartUp;
    std::function<bool()> downloadFinished_;
    bool finishedAtShutdown_ = false;
    int signals_ = 0;
    int exitCode_ = 0;
};

}  // namespace Quillmar::App
