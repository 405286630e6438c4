/*
 * Keeps one callback and runs it under the lock: Destroy waits for a running call, and the
 * callback must not use its own hook.
 */
#include "control/launcher/NotifyHook.h"

#include <utility>

namespace CommChannel {

void NotifyHook::Set(Callback callback) {
    std::lock_guard lock(mutex_);
    if (!destroyed_) callback_ = std::move(callback);
}

bool NotifyHook::Fire(int argument) {
    std::lock_guard lock(mutex_);
    if (destroyed_ || !callback_) return false;
    callback_(argument);
    return true;
}

void NotifyHook::Destroy() {
    std::lock_guard lock(mutex_);
    destroyed_ = true;
    callback_ = nullptr;
}

}  // namespace CommChannel
