#pragma once
// Runs a function once per control block, however many threads ask at once.
// A control block is constant-initialised, so a static one is usable during
// the static initialisation of other translation units.

#include <atomic>
#include <cstdint>
#include <utility>

namespace Quillmar::Thread {

struct OnceControl {
    std::atomic<std::int32_t> callers{0};
    std::atomic<bool> done{false};
};

// The first caller runs the function; every other caller returns once it has
// finished (at once when it already has). The function must not throw.
template <class Function>
void CallOnce(OnceControl& control, Function&& function) {
    if (control.done.load(std::memory_order_acquire)) return;
    if (control.callers.fetch_add(1, std::memory_order_acq_rel) == 0) {
        std::forward<Function>(function)();
        control.done.store(true, std::memory_order_release);
        control.done.notify_all();
        return;
    }
    control.done.wait(false, std::memory_order_acquire);
}

inline void CallOnce(OnceControl& control, void (*function)(void*), void* argument) {
    CallOnce(control, [function, argument] { function(argument); });
}

}  // namespace Quillmar::Thread
