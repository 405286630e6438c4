#include "core/system/ChildReaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace Quillmar::Process::Detail {
namespace {

// How often children are polled when the kernel gives no process handle.
constexpr int kPollIntervalMs = 250;

// The C library's own declaration of this call lacks C linkage for C++.
int OpenProcessHandle(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

ChildReaper& ChildReaper::Instance() {
    static ChildReaper reaper;
    return reaper;
}

ChildReaper::ChildReaper() : eventHandle_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ChildReaper::~ChildReaper() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    WakeThread();
    if (thread_.joinable()) thread_.join();
    for (const Child& child : children_) {
        if (child.pidHandle >= 0) close(child.pidHandle);
    }
    if (eventHandle_ >= 0) close(eventHandle_);
}

void ChildReaper::Watch(pid_t pid, CompletionFunction completion, void* userData) {
    // A child that has already ended is a zombie until reaped, so its handle
    // can still be taken and reports the end at once.
    int pidHandle = OpenProcessHandle(pid);
    {
        std::lock_guard lock(mutex_);
        children_.push_back({pid, pidHandle, completion, userData});
        if (!thread_.joinable()) thread_ = std::thread(&ChildReaper::Run, this);
    }
    WakeThread();
}

std::size_t ChildReaper::DispatchCompletions() {
    std::vector<Completion> ready;
    {
        std::lock_guard lock(mutex_);
        ready.swap(ready_);
    }
    for (const Completion& completion : ready) completion.function(completion.userData);
    return ready.size();
}

void ChildReaper::SetWakeup(std::function<void()> wakeup) {
    // Waits for a call of the old function in progress, so that what it uses
    // may go once this returns.
    std::lock_guard lock(wakeupMutex_);
    wakeup_ = std::move(wakeup);
}

void ChildReaper::WakeThread() {
    if (eventHandle_ < 0) return;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(eventHandle_, &one, sizeof one);
}

void ChildReaper::Run() {
    std::vector<pollfd> handles;
    while (true) {
        bool polled = eventHandle_ < 0;
        handles.clear();
        if (eventHandle_ >= 0) handles.push_back({eventHandle_, POLLIN, 0});
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            for (const Child& child : children_) {
                if (child.pidHandle >= 0)
                    handles.push_back({child.pidHandle, POLLIN, 0});
                else
                    polled = true;
            }
        }
        if (poll(handles.data(), handles.size(), polled ? kPollIntervalMs : -1) < 0 && errno != EINTR)
            usleep(kPollIntervalMs * 1000);  // should not happen; do not spin on it
        if (eventHandle_ >= 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t got = read(eventHandle_, &count, sizeof count);
        }
        if (ReapEnded()) {
            std::lock_guard lock(wakeupMutex_);
            if (wakeup_) wakeup_();
        }
    }
}

bool ChildReaper::ReapEnded() {
    std::lock_guard lock(mutex_);
    bool queued = false;
    std::erase_if(children_, [&](const Child& child) {
        pid_t reaped = waitpid(child.pid, nullptr, WNOHANG);
        // ECHILD: someone else reaped it (SIGCHLD ignored, for one).
        if (reaped == 0 || (reaped < 0 && errno != ECHILD)) return false;
        if (child.pidHandle >= 0) close(child.pidHandle);
        if (child.completion != nullptr) {
            ready_.push_back({child.completion, child.userData});
            queued = true;
        }
        return true;
    });
    return queued;
}

}  // namespace Quillmar::Process::Detail
