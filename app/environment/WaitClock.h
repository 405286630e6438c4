#pragma once
// The clock the game and updater waits run on; tests hand in one whose time
// moves only when a wait sleeps.

#include <chrono>
#include <cstdint>
#include <thread>

#include "core/time/Clock.h"

namespace Quillmar::App {

class WaitClock {
public:
    virtual ~WaitClock() = default;
    // Monotonic milliseconds.
    virtual std::uint64_t Now() = 0;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

class SystemWaitClock final : public WaitClock {
public:
    std::uint64_t Now() override { return Time::GetMilliseconds(); }
    void Sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace Quillmar::App
