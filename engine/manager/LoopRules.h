#pragma once
// The download loop's small decisions, apart from the session.

#include <cstdint>
#include <optional>
#include <string_view>

namespace Engine {

// The monotonic clock in milliseconds, low 32 bits; differences are taken
// modulo 2^32.
std::uint32_t NowMilliseconds();

// How long to wait for alerts after a round whose status update took
// `elapsed` milliseconds: the rest of the second, and 1 ms when that is not
// between 1 and 1000 (the update took a second or longer).
std::uint32_t AlertWaitMilliseconds(std::uint32_t elapsed);

// What one idle sample changes: the controller's user-idle flag, and whether
// the session settings are rebuilt (which switches the throttle profile).
struct IdleChange {
    std::optional<bool> setUserIdle;
    bool reapplySettings = false;
};

// sampled: whether the idle monitor answered (a failed sample counts as an
// active user); state: its answer, 0 for idle; userIdle: the flag now.
IdleChange DecideIdleChange(bool sampled, int state, bool userIdle);

// Whether this run sends statistics: a host is configured and the draw (0 to
// 32767) falls below the percentage, given in hundredths of a percent.
bool StatisticsSelected(std::string_view host, int draw, int percentage);

}  // namespace Engine
