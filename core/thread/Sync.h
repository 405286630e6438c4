#pragma once
// Events and interlocked counters.

#include <atomic>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Quillmar::Sync {

// A signalled flag that threads wait on. An auto-reset event releases one
// waiter per Set and clears itself as that waiter wakes; a manual-reset event
// releases every waiter and stays set until Reset.
class Event {
public:
    enum class Mode : std::uint8_t { AutoReset, ManualReset };

    explicit Event(Mode mode = Mode::AutoReset, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Waits without a time-out.
    void Wait();
    // Waits at most the given milliseconds; true when the event was signalled,
    // false on time-out. WaitFor(0) only tests (and, when auto-reset, takes) it.
    bool WaitFor(std::uint32_t milliseconds);

private:
    bool TakeLocked();

    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_;
    const Mode mode_;
};

// Interlocked operations; the increments and decrements answer the new value
// (wrapping like unsigned arithmetic at the type's limits).
template <std::integral T>
T AtomicIncrement(std::atomic<T>& target) {
    return ++target;
}

template <std::integral T>
T AtomicDecrement(std::atomic<T>& target) {
    return --target;
}

// True when target held expected and now holds desired.
template <std::integral T>
bool AtomicCompareExchange(T expected, T desired, std::atomic<T>& target) {
    return target.compare_exchange_strong(expected, desired);
}

}  // namespace Quillmar::Sync
