#pragma once
// Waits for launched children in the background, reaps each one as it ends
// and queues the completion functions of those that asked for one.

#include "core/system/Process.h"

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Quillmar::Process::Detail {

class ChildReaper {
public:
    // The process-wide reaper, made on first use and stopped at exit (children
    // still running then are left to the system).
    static ChildReaper& Instance();

    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;
    ~ChildReaper();

    void Watch(pid_t pid, CompletionFunction completion, void* userData);
    std::size_t DispatchCompletions();
    void SetWakeup(std::function<void()> wakeup);

private:
    struct Child {
        pid_t pid;
        int pidHandle;  // -1 when the kernel gave none: then it is polled
        CompletionFunction completion;
        void* userData;
    };
    struct Completion {
        CompletionFunction function;
        void* userData;
    };

    ChildReaper();
    void Run();
    void WakeThread();
    // Reaps every child that has ended; true when a completion was queued.
    bool ReapEnded();

    std::mutex mutex_;
    std::vector<Child> children_;
    std::vector<Completion> ready_;
    std::mutex wakeupMutex_;  // held while the wakeup function runs
    std::function<void()> wakeup_;
    bool stopping_ = false;
    int eventHandle_ = -1;
    std::thread thread_;
};

}  // namespace Quillmar::Process::Detail
