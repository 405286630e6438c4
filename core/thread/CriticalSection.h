#pragma once
// A re-entrant lock: the owning thread may enter it again, and must leave it
// as many times as it entered.

#include <mutex>

namespace Quillmar {

class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    bool TryEnter() { return mutex_.try_lock(); }

    // Lockable, so std::lock_guard and std::unique_lock work as well.
    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::recursive_mutex mutex_;
};

// Enters a critical section on construction and leaves it on destruction.
class AutoLock {
public:
    explicit AutoLock(CriticalSection& section) : section_(section) { section_.Enter(); }
    ~AutoLock() { section_.Leave(); }
    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

private:
    CriticalSection& section_;
};

}  // namespace Quillmar
