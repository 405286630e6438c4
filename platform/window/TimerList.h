#pragma once
// The timers of one window thread. A timer produces at most one WM_TIMER per
// due time: the message is made when the queue is read and the timer is due,
// and the next due time is counted from that moment, so a busy thread gets
// one late tick, not a burst.

#include <chrono>
#include <optional>
#include <vector>

#include "platform/window/Types.h"

namespace Quillmar::Win {

class TimerList {
public:
    using Clock = std::chrono::steady_clock;

    // Periods are kept within [10 ms, 0x7FFFFFFF ms] as on Windows.
    static std::chrono::milliseconds ClampPeriod(UINT milliseconds);

    // Adds a timer or restarts an existing one with the new period.
    void Set(HWND window, UINT_PTR id, std::chrono::milliseconds period, Clock::time_point now);
    bool Kill(HWND window, UINT_PTR id);
    void KillAll(HWND window);

    // WM_TIMER for the most overdue timer at `now`; with `remove` its next due
    // time is set from `now`.
    std::optional<MSG> TakeDue(Clock::time_point now, bool remove);
    std::optional<Clock::time_point> NextDue() const;

private:
    struct Timer {
        HWND window;
        UINT_PTR id;
        std::chrono::milliseconds period;
        Clock::time_point due;
    };
    std::vector<Timer> timers_;
};

}  // namespace Quillmar::Win
