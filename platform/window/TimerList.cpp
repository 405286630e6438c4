/*
 * Keeps timers in an unsorted vector and finds the next one by a linear search for the smallest
 * due time. The message loop asks NextDue how long it may sleep and TakeDue for the message
 * itself. There is no lock, so calls must come from the owning thread.
 */
#include "platform/window/TimerList.h"

#include <algorithm>

#include "platform/window/Messages.h"

namespace Quillmar::Win {
namespace {

// A template so that it serves both the const and the changeable list; an empty list yields end().
template <typename Timers>
auto Earliest(Timers& timers) {
    return std::min_element(timers.begin(), timers.end(), [](const auto& a, const auto& b) { return a.due < b.due; });
}

}  // namespace

std::chrono::milliseconds TimerList::ClampPeriod(UINT milliseconds) {
    // For example, 0 and 5 both become 10 ms.
    return std::chrono::milliseconds(std::clamp<UINT>(milliseconds, 10, 0x7FFFFFFF));
}

void TimerList::Set(HWND window, UINT_PTR id, std::chrono::milliseconds period, Clock::time_point now) {
    for (Timer& timer : timers_) {
        // Window and id together form the key, so two windows may use the same id.
        if (timer.window == window && timer.id == id) {
            timer.period = period;
            timer.due = now + period;
            return;
        }
    }
    timers_.push_back({window, id, period, now + period});
}

bool TimerList::Kill(HWND window, UINT_PTR id) {
    return std::erase_if(timers_, [&](const Timer& timer) { return timer.window == window && timer.id == id; }) > 0;
}

void TimerList::KillAll(HWND window) {
    std::erase_if(timers_, [&](const Timer& timer) { return timer.window == window; });
}

std::optional<MSG> TimerList::TakeDue(Clock::time_point now, bool remove) {
    auto earliest = Earliest(timers_);
    if (earliest == timers_.end() || earliest->due > now) return std::nullopt;
    // Period 100, due at 200, read at 450: one message, and the next is due at 550. Without
    // `remove` the timer stays due and is found again.
    if (remove) earliest->due = now + earliest->period;
    return MSG{earliest->window, WM_TIMER, earliest->id, 0};
}

std::optional<TimerList::Clock::time_point> TimerList::NextDue() const {
    auto earliest = Earliest(timers_);
    if (earliest == timers_.end()) return std::nullopt;
    return earliest->due;
}

}  // namespace Quillmar::Win
