#pragma once
// Owns one reference on a thread or pool-job record. Dropping the handle
// releases the reference and lets the thread run on; call Wait to wait for it.

#include "core/thread/ThreadRecord.h"

namespace Quillmar {

class ThreadHandle {
public:
    ThreadHandle() = default;
    // Takes over one reference the caller holds on the record.
    explicit ThreadHandle(ThreadRecord* adopted) noexcept : record_(adopted) {}
    ThreadHandle(ThreadHandle&& other) noexcept;
    ThreadHandle& operator=(ThreadHandle&& other) noexcept;
    ThreadHandle(const ThreadHandle&) = delete;
    ThreadHandle& operator=(const ThreadHandle&) = delete;
    ~ThreadHandle();

    explicit operator bool() const { return record_ != nullptr; }
    ThreadRecord* Get() const { return record_; }
    // Gives the reference back to the caller.
    ThreadRecord* Detach();
    void Reset();

    // Waits until the thread or job has ended; false without a record, or when
    // a thread would wait for itself.
    bool Wait() const;
    bool IsActive() const;
    // Lets a thread or job created suspended run.
    void Resume() const;
    // The entry's result, once it has ended.
    int ExitCode() const;

private:
    ThreadRecord* record_ = nullptr;
};

}  // namespace Quillmar
