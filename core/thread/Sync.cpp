#include "core/thread/Sync.h"

#include <chrono>

namespace Quillmar::Sync {

Event::Event(Mode mode, bool initiallySet) : signalled_(initiallySet), mode_(mode) {}

void Event::Set() {
    // Notify under the lock: a waiter may destroy the event as soon as its
    // wait returns, which it cannot do before the lock is released.
    std::lock_guard lock(mutex_);
    signalled_ = true;
    if (mode_ == Mode::AutoReset)
        changed_.notify_one();
    else
        changed_.notify_all();
}

void Event::Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool Event::TakeLocked() {
    if (!signalled_) return false;
    if (mode_ == Mode::AutoReset) signalled_ = false;
    return true;
}

void Event::Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return TakeLocked(); });
}

bool Event::WaitFor(std::uint32_t milliseconds) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return TakeLocked(); });
}

}  // namespace Quillmar::Sync
