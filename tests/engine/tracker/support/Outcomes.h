#pragma once
// The outcomes a tracker client reports from its thread, waited for by count.

#include "engine/tracker/AnnounceOutcome.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace Quillmar::Engine::TrackerTesting {

class Outcomes {
public:
    void Add(const AnnounceOutcome& outcome) {
        std::lock_guard lock(mutex_);
        outcomes_.push_back(outcome);
        changed_.notify_all();
    }
    // What came so far, after waiting at most 30 s for `count` of them.
    std::vector<AnnounceOutcome> WaitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return outcomes_.size() >= count; });
        return outcomes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<AnnounceOutcome> outcomes_;
};

}  // namespace Quillmar::Engine::TrackerTesting
