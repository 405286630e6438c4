#pragma once
// A flag that threads waiting in poll() see at once: once set it stays set,
// and its descriptor stays readable.

#include <atomic>

namespace Agent {

class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    bool IsValid() const { return fd_ >= 0; }
    void Set();
    bool IsSet() const { return set_.load(); }
    // Readable once set; poll it beside the descriptors a thread waits on.
    int Fd() const { return fd_; }

private:
    int fd_;
    std::atomic<bool> set_{false};
};

}  // namespace Agent
