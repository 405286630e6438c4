#pragma once
// An eventfd that wakes a thread waiting in poll(): any thread signals it, the
// waiting thread drains it after poll() reports it readable.

namespace Quillmar::Win {

class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    void Signal();
    void Drain();
    int Fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace Quillmar::Win
