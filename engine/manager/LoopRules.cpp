#include "engine/manager/LoopRules.h"

#include <chrono>

namespace Engine {

std::uint32_t NowMilliseconds() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::uint32_t AlertWaitMilliseconds(std::uint32_t elapsed) {
    const std::uint32_t wait = 1000u - elapsed;
    return (wait < 1 || wait > 1000) ? 1 : wait;
}

IdleChange DecideIdleChange(bool sampled, int state, bool userIdle) {
    IdleChange change;
    const bool active = !sampled || state != 0;
    if (!sampled) change.setUserIdle = false;
    // A failed sample while the user counted as idle is a change too: the
    // throttle has to come back.
    if (active == userIdle) {
        change.setUserIdle = !active;
        change.reapplySettings = true;
    }
    return change;
}

bool StatisticsSelected(std::string_view host, int draw, int percentage) {
    if (host.empty()) return false;
    return static_cast<double>(draw) / 32767.0 < static_cast<double>(percentage) / 10000.0;
}

}  // namespace Engine
