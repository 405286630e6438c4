#pragma once
// A one-shot event: set once from any thread, waited for with or without a
// time limit. Shared by pointer when the setter may outlive the waiter.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Engine {

class Completion {
public:
    void Set() {
        std::lock_guard lock(mutex_);
        set_ = true;
        changed_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return set_; });
    }
    // True when it was set within the time.
    bool WaitFor(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

}  // namespace Engine
