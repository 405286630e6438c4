#pragma once
// A callback the channel calls when a send or a read fails. It has a lock of
// its own, so it may be set and fired from any thread, and once destroyed it
// never calls its callback again.

#include <functional>
#include <mutex>

namespace CommChannel {

class NotifyHook {
public:
    using Callback = std::function<void(int argument)>;

    NotifyHook() = default;
    NotifyHook(const NotifyHook&) = delete;
    NotifyHook& operator=(const NotifyHook&) = delete;
    ~NotifyHook() { Destroy(); }

    // Installs (or, with an empty callback, removes) the callback while the
    // hook is usable.
    void Set(Callback callback);
    // Calls the callback with the argument; true when one ran.
    bool Fire(int argument);
    // From here on the hook is inert.
    void Destroy();

private:
    std::mutex mutex_;
    Callback callback_;
    bool destroyed_ = false;
};

}  // namespace CommChannel
