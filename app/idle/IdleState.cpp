/*
 * Decides whether the user is active or idle by comparing the time since the last input with a
 * threshold. IdleMonitorAdapter drives it: Open enables and starts the state, and Update takes a
 * sample through the virtual GetMillisecondsSinceInput, which CIdleStateLinux answers from its
 * idle source. Enable has to come before Start, which otherwise fails.
 */
#include "app/idle/IdleState.h"

#include <utility>

#include "core/time/Clock.h"

namespace Quillmar::App {

CIdleState::CIdleState(MillisecondClock clock) : clock_(std::move(clock)) {
    // Calling an empty std::function throws, so a missing clock is replaced here.
    if (!clock_) clock_ = [] { return Time::GetMilliseconds(); };
}

std::uint64_t CIdleState::Now() const { return clock_(); }

bool CIdleState::Enable() {
    enabled_ = true;
    return true;
}

void CIdleState::Disable() { enabled_ = false; }

bool CIdleState::Start() {
    if (!enabled_) return false;
    // Reset sets the start time to 0 and clears the started flag, so it must run before both are
    // set.
    Reset();
    startTime_ = static_cast<std::uint32_t>(Now());
    started_ = true;
    return true;
}

// The enabled flag and the update count survive a reset.
void CIdleState::Reset() {
    lastSampleTime_ = 0;
    startTime_ = 0;
    state_ = kUnknown;
    started_ = false;
    processorSamples_.assign(static_cast<std::size_t>(processorWindow_), 100.0f);
    diskSamples_.assign(static_cast<std::size_t>(diskWindow_), 0.0f);
}

bool CIdleState::GetMillisecondsSinceInput(std::uint32_t& milliseconds) {
    milliseconds = Time::Elapsed(startTime_, static_cast<std::uint32_t>(Now()));
    return true;
}

bool CIdleState::Update(std::int32_t* active) {
    ++updateCount_;
    std::uint32_t sinceInput = 0;
    if (!GetMillisecondsSinceInput(sinceInput)) {
        state_ = kUnknown;
        return false;
    }
    const std::uint32_t threshold = static_cast<std::uint32_t>(idleThresholdSeconds_) * 1000u;
    // With the default 300 seconds the threshold is 300000 ms: 299999 ms since input is active,
    // 300000 is already idle.
    state_ = sinceInput < threshold ? kActive : kIdle;
    if (active) *active = state_;
    lastSampleTime_ = static_cast<std::int64_t>(Now());
    return true;
}

// A null source is replaced by one that always fails, so source_ can be used without a check.
CIdleStateLinux::CIdleStateLinux(std::unique_ptr<IdleSource> source, MillisecondClock clock)
    : CIdleState(std::move(clock)), source_(source ? std::move(source) : std::make_unique<NoIdleSource>()) {}

bool CIdleStateLinux::GetCpuLoad(float&, float&, float&) { return false; }

bool CIdleStateLinux::GetIoBytes(std::uint64_t&, std::uint64_t&) { return false; }

bool CIdleStateLinux::GetMillisecondsSinceInput(std::uint32_t& milliseconds) {
    const auto now = static_cast<std::uint32_t>(Now());
    std::uint32_t lastInput = 0;
    if (!source_->GetLastInputTick(now, lastInput)) return false;
    // Unsigned, so that a tick count that wrapped since the input still gives
    // the time between them.
    milliseconds = Time::Elapsed(lastInput, now);
    return true;
}

bool IdleMonitorAdapter::Open() {
    // The sample rests on the input time alone, so the monitor is usable
    // even where the load counters are not.
    state_->Enable();
    state_->Start();
    return true;
}

bool IdleMonitorAdapter::Update(int& state) {
    std::int32_t active = CIdleState::kUnknown;
    // On failure the caller's state is left as it was.
    if (!state_->Update(&active)) return false;
    state = active;
    return true;
}

void IdleMonitorAdapter::Close() { state_->Disable(); }

}  // namespace Quillmar::App
