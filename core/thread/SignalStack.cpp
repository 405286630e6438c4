/*
 * Maps an alternate signal stack above a guard page and registers it with sigaltstack for the
 * calling thread. SignalStack undoes this in its destructor, whereas InstallProcessSignalStack
 * leaves the mapping in place. Both first ask IsInstalled, so a stack that is already there is not
 * replaced.
 */
#include "core/thread/SignalStack.h"

#include <signal.h>
#include <sys/mman.h>

namespace Quillmar::Thread {

namespace {

// The mapping has an inaccessible guard page below the stack, so that a
// handler that overruns it faults instead of writing over other memory.
constexpr std::size_t kGuardBytes = 4096;

void* MapStack() {
    void* memory = mmap(nullptr, kSignalStackBytes + kGuardBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    mprotect(memory, kGuardBytes, PROT_NONE);
    return memory;
}

bool Use(void* memory) {
    stack_t stack{};
    // The system takes the lowest address of the stack, which lies just past the guard page.
    stack.ss_sp = static_cast<char*>(memory) + kGuardBytes;
    stack.ss_size = kSignalStackBytes;
    return sigaltstack(&stack, nullptr) == 0;
}

}  // namespace

bool SignalStack::IsInstalled() {
    stack_t current{};
    return sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

SignalStack::SignalStack() {
    if (IsInstalled()) return;
    memory_ = MapStack();
    if (memory_ != nullptr && !Use(memory_)) {
        munmap(memory_, kSignalStackBytes + kGuardBytes);
        memory_ = nullptr;
    }
}

SignalStack::~SignalStack() {
    // Null when another stack was in place or the set-up failed, so there is nothing to undo.
    if (memory_ == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    // Disabled before unmapping, or a signal in between would run on freed memory.
    sigaltstack(&off, nullptr);
    munmap(memory_, kSignalStackBytes + kGuardBytes);
}

void InstallProcessSignalStack() {
    if (SignalStack::IsInstalled()) return;
    if (void* memory = MapStack(); memory != nullptr && !Use(memory)) munmap(memory, kSignalStackBytes + kGuardBytes);
}

}  // namespace Quillmar::Thread
