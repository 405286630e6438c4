/*
 * Moves a single record reference between handles and forwards the operations to the Thread
 * functions, which accept an empty handle's null record.
 */
#include "core/thread/ThreadHandle.h"

#include <utility>

#include "core/thread/Thread.h"

namespace Quillmar {

ThreadHandle::ThreadHandle(ThreadHandle&& other) noexcept : record_(other.Detach()) {}

ThreadHandle& ThreadHandle::operator=(ThreadHandle&& other) noexcept {
    // Without this check, a self-move would release the handle's own reference.
    if (this != &other) {
        Reset();
        record_ = other.Detach();
    }
    return *this;
}

ThreadHandle::~ThreadHandle() { Reset(); }

ThreadRecord* ThreadHandle::Detach() { return std::exchange(record_, nullptr); }

// Detach empties the handle first, so a second Reset releases null.
void ThreadHandle::Reset() { Thread::Release(Detach()); }

bool ThreadHandle::Wait() const { return Thread::Wait(record_); }

bool ThreadHandle::IsActive() const { return Thread::IsActive(record_); }

void ThreadHandle::Resume() const { Thread::Resume(record_); }

int ThreadHandle::ExitCode() const { return record_ ? record_->exitCode.load() : 0; }

}  // namespace Quillmar
