/*
 * Tracks how far the run has come and decides from that what a signal does and which exit code
 * results.
 */
#include "app/startup/Interruption.h"

namespace Quillmar::App {

void Interruption::WindowStarting(std::function<bool()> downloadFinished) {
    std::lock_guard lock(mutex_);
    downloadFinished_ = std::move(downloadFinished);
    phase_ = Phase::Window;
}

void Interruption::ShutdownStarting() {
    std::lock_guard lock(mutex_);
    // Must come before the phase changes: in the Window phase this still asks the callback, while
    // in Shutdown it would return the stored value.
    finishedAtShutdown_ = DownloadFinished();
    downloadFinished_ = nullptr;  // what it asks may go away during shutdown
    phase_ = Phase::Shutdown;
}

// The caller holds mutex_; locking it again here would deadlock.
bool Interruption::DownloadFinished() const {
    switch (phase_) {
    case Phase::StartUp: return false;
    case Phase::Window: return downloadFinished_ && downloadFinished_();
    case Phase::Shutdown: return finishedAtShutdown_;
    }
    return false;
}

void Interruption::OnSignal(int signal) {
    std::lock_guard lock(mutex_);
    ++signals_;
    // SIGTERM (15) gives 143, and a later signal does not replace it.
    if (exitCode_ == 0 && !DownloadFinished()) exitCode_ = 128 + signal;
    if (phase_ == Phase::StartUp || signals_ > 1) {
        actions_.exitNow(exitCode_);
        return;
    }
    if (phase_ == Phase::Window) actions_.closeMainWindow();
}

int Interruption::ExitCode() const {
    std::lock_guard lock(mutex_);
    return exitCode_;
}

}  // namespace Quillmar::App
