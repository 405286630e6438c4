/*
 * Runs worker threads against a shared state of a run flag and two counters. StartThread counts a
 * thread before it exists and the thread uncounts itself last, which lets StopAll wait for zero.
 * The flag is never set again, so a stopped group stays stopped.
 */
#include "app/controller/WorkerThreadGroup.h"

#include "core/thread/Sync.h"
#include "core/thread/Thread.h"

#include <utility>

namespace Quillmar::App {

struct WorkerThreadGroup::State {
    std::atomic<bool> running{true};
    std::atomic<std::int32_t> runningThreads{0};
    std::atomic<std::int32_t> waiters{0};
    // Each Set releases a single waiter, which is why StopAll keeps setting it until none is left.
    Sync::Event wake{Sync::Event::Mode::AutoReset};
};

WorkerThreadGroup::WorkerThreadGroup() : state_(std::make_shared<State>()) {}

WorkerThreadGroup::~WorkerThreadGroup() = default;

bool WorkerThreadGroup::StartThread(std::function<int()> body, std::string_view name, ThreadHandle* handle) {
    // Count first, then test the flag: a StopAll that has already read a
    // count of 0 has cleared the flag before, so this start is refused.
    Sync::AtomicIncrement(state_->runningThreads);
    if (!state_->running.load()) {
        Sync::AtomicDecrement(state_->runningThreads);
        return false;
    }
    auto run = [state = state_, body = std::move(body)]() mutable {
        int result = -1;
        if (state->running.load()) result = body();
        body = nullptr;  // whatever the body holds is released while still counted
        Sync::AtomicDecrement(state->runningThreads);
        return result;
    };
    ThreadHandle thread = Thread::Create(name, std::move(run));
    if (!thread) {
        // The thread function never runs in this case, so its count is taken back here.
        Sync::AtomicDecrement(state_->runningThreads);
        return false;
    }
    if (handle) *handle = std::move(thread);
    return true;
}

// With wait, a thread of this group must not call this: it would wait for its own count.
void WorkerThreadGroup::StopAll(bool wait) {
    state_->running.store(false);
    while (state_->waiters.load() != 0) {
        state_->wake.Set();
        Thread::Sleep(1);
    }
    if (!wait) return;
    while (state_->runningThreads.load() != 0) Thread::Sleep(1);
}

bool WorkerThreadGroup::IsRunning() const { return state_->running.load(); }

std::int32_t WorkerThreadGroup::RunningCount() const { return state_->runningThreads.load(); }

bool WorkerThreadGroup::Sleep(std::uint32_t milliseconds) {
    // Counted before the flag is tested, so either StopAll sees this waiter or the waiter sees the
    // cleared flag.
    Sync::AtomicIncrement(state_->waiters);
    if (state_->running.load()) state_->wake.WaitFor(milliseconds);
    Sync::AtomicDecrement(state_->waiters);
    return state_->running.load();
}

}  // namespace Quillmar::App
