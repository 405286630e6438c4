#pragma once
// Starts and stops the application's worker threads. Every thread started
// through the group is counted from the moment it is started, so StopAll
// (with waiting) returns only once each of them has left its function.

#include "core/thread/ThreadHandle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace Quillmar::App {

class WorkerThreadGroup {
public:
    WorkerThreadGroup();
    ~WorkerThreadGroup();
    WorkerThreadGroup(const WorkerThreadGroup&) = delete;
    WorkerThreadGroup& operator=(const WorkerThreadGroup&) = delete;

    // Starts a named thread running body. False, starting nothing, once the
    // run flag is off or when the thread cannot be created. A body that only
    // gets to run after StopAll has begun is skipped (the thread ends with -1).
    // The handle, when asked for, refers to the new thread.
    bool StartThread(std::function<int()> body, std::string_view name, ThreadHandle* handle = nullptr);

    // Clears the run flag and wakes every thread sleeping in Sleep; with wait,
    // returns once no thread of the group is running any more.
    void StopAll(bool wait);

    // The run flag: worker loops test it between their waits.
    bool IsRunning() const;
    std::int32_t RunningCount() const;

    // Sleeps up to the given milliseconds, ending early when StopAll runs.
    // Returns the run flag.
    bool Sleep(std::uint32_t milliseconds);

private:
    struct State;
    // Shared with every started thread, so that a thread still finishing
    // after the group is gone never touches freed memory.
    std::shared_ptr<State> state_;
};

}  // namespace Quillmar::App
