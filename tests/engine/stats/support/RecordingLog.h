#pragma once
// A log sink that keeps every line, and a submit callback that counts its
// calls; both safe to use from the uploader's threads.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "engine/stats/LogCallback.h"

namespace Quillmar::Testing {

class RecordingLog final : public Engine::Stats::LogCallback {
public:
    void log(const std::string& text) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(text);
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class CallCounter {
public:
    std::function<void()> Callback() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++calls_;
            changed_.notify_all();
        };
    }
    // The number of calls once there is one (or `limit` passed).
    int WaitForCall(std::chrono::milliseconds limit = std::chrono::seconds(40)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [this] { return calls_ > 0; });
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
};

}  // namespace Quillmar::Testing
