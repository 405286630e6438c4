#pragma once
// The alternate signal stack of a thread: without one, a thread that runs out
// of its own stack cannot run the crash handler, which needs stack to work on.

#include <cstddef>

namespace Quillmar::Thread {

// Size of every alternate signal stack we set up.
inline constexpr std::size_t kSignalStackBytes = 256 * 1024;

// Gives the calling thread an alternate signal stack for as long as the object
// lives. A thread that already has one (set up by a sanitizer's runtime, or by
// an outer owner) keeps it, and this object then does nothing.
class SignalStack {
public:
    SignalStack();
    ~SignalStack();
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;

    // True when the calling thread has an alternate signal stack, ours or not.
    static bool IsInstalled();

private:
    void* memory_ = nullptr;
};

// Gives the calling thread a stack that lasts until the process ends (for the
// main thread, which outlives every object). Idempotent.
void InstallProcessSignalStack();

}  // namespace Quillmar::Thread
