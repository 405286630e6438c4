#pragma once
// Whether the user is at the computer: the time since the last keyboard or
// mouse input, sampled once a second by the download loop of a background
// run. Input older than the idle threshold means the user is away.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/api/IdleMonitor.h"

namespace Quillmar::App {

// The monotonic millisecond clock the monitor reads; its low 32 bits are the
// tick count that input times are given on.
using MillisecondClock = std::function<std::uint64_t()>;

// Where the time of the last input comes from.
class IdleSource {
public:
    virtual ~IdleSource() = default;
    // The 32-bit tick (low bits of the monitor's clock) of the last input.
    // False when it cannot be told.
    virtual bool GetLastInputTick(std::uint32_t now, std::uint32_t& lastInput) = 0;
};

// No input to watch (no display): every query fails, which the download loop
// takes as an active user, so a headless background run stays throttled.
class NoIdleSource final : public IdleSource {
public:
    bool GetLastInputTick(std::uint32_t, std::uint32_t&) override { return false; }
};

class CIdleState {
public:
    static constexpr std::int32_t kUnknown = -1;
    static constexpr std::int32_t kIdle = 0;
    static constexpr std::int32_t kActive = 1;

    explicit CIdleState(MillisecondClock clock = {});
    virtual ~CIdleState() = default;
    CIdleState(const CIdleState&) = delete;
    CIdleState& operator=(const CIdleState&) = delete;

    virtual bool Enable();
    virtual void Disable();
    // When enabled: resets, then remembers the start time. False when not enabled.
    virtual bool Start();
    // Clears the times and the state and refills the load sample windows.
    virtual void Reset();
    // Processor load in percent: the whole machine, this program, background work.
    virtual bool GetCpuLoad(float& busy, float& own, float& background) = 0;
    // Disk bytes per second: this program, everything else.
    virtual bool GetIoBytes(std::uint64_t& own, std::uint64_t& others) = 0;
    // Milliseconds since the last input; here, since Start.
    virtual bool GetMillisecondsSinceInput(std::uint32_t& milliseconds);

    // Takes one sample. active (when given) receives 1 for an active user and
    // 0 for an idle one. False, with the state unknown, when the input time
    // cannot be read.
    bool Update(std::int32_t* active = nullptr);

    std::int32_t State() const { return state_; }
    std::int32_t UpdateCount() const { return updateCount_; }
    std::int64_t LastSampleTime() const { return lastSampleTime_; }
    bool IsEnabled() const { return enabled_; }
    bool IsStarted() const { return started_; }

protected:
    std::uint64_t Now() const;

private:
    MillisecondClock clock_;
    std::int64_t lastSampleTime_ = 0;
    std::uint32_t startTime_ = 0;
    std::int32_t state_ = kUnknown;
    std::int32_t updateCount_ = 0;
    std::vector<float> processorSamples_;
    std::vector<float> diskSamples_;
    std::int32_t processorWindow_ = 10;
    std::int32_t diskWindow_ = 20;
    std::int32_t idleThresholdSeconds_ = 300;
    bool enabled_ = false;
    bool started_ = false;
};

// The monitor this system runs: input times from an idle source. There are no
// load counters here, so the load getters always fail; the idle decision does
// not need them.
class CIdleStateLinux final : public CIdleState {
public:
    explicit CIdleStateLinux(std::unique_ptr<IdleSource> source, MillisecondClock clock = {});

    bool GetCpuLoad(float& busy, float& own, float& background) override;
    bool GetIoBytes(std::uint64_t& own, std::uint64_t& others) override;
    bool GetMillisecondsSinceInput(std::uint32_t& milliseconds) override;

private:
    std::unique_ptr<IdleSource> source_;
};

// The monitor as the download loop uses it.
class IdleMonitorAdapter final : public Engine::IdleMonitor {
public:
    explicit IdleMonitorAdapter(std::unique_ptr<CIdleState> state) : state_(std::move(state)) {}

    bool Open() override;
    bool Update(int& state) override;
    void Close() override;

private:
    std::unique_ptr<CIdleState> state_;
};

}  // namespace Quillmar::App
