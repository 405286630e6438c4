#pragma once
// Bytes received: a running total and the average over the last five
// seconds. Add from any thread; Tick once a second from one thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace Quillmar::Engine {

class RateMeter {
public:
    static constexpr int kSeconds = 5;

    void Add(std::int64_t bytes) {
        total_.fetch_add(bytes, std::memory_order_relaxed);
        current_.fetch_add(bytes, std::memory_order_relaxed);
    }
    // Closes the current second.
    void Tick() {
        const std::int64_t second = current_.exchange(0, std::memory_order_relaxed);
        std::lock_guard lock(mutex_);
        sum_ += second - seconds_[next_];
        seconds_[next_] = second;
        next_ = (next_ + 1) % kSeconds;
    }
    std::int64_t Total() const { return total_.load(std::memory_order_relaxed); }
    // Bytes per second over the last five closed seconds.
    std::int32_t Rate() const {
        std::lock_guard lock(mutex_);
        return static_cast<std::int32_t>(sum_ / kSeconds);
    }

private:
    std::atomic<std::int64_t> total_{0};
    std::atomic<std::int64_t> current_{0};
    mutable std::mutex mutex_;
    std::array<std::int64_t, kSeconds> seconds_{};
    std::int64_t sum_ = 0;
    int next_ = 0;
};

}  // namespace Quillmar::Engine
