#include "archive/storage/TransferRate.h"

#include "core/time/Clock.h"

#include <limits>

namespace Quillmar::Storage {
namespace {

std::uint32_t SystemMilliseconds() { return static_cast<std::uint32_t>(Time::GetMilliseconds()); }

int Next(int index) { return index == TransferRate::kSampleCount - 1 ? 0 : index + 1; }
int Previous(int index) { return index == 0 ? TransferRate::kSampleCount - 1 : index - 1; }

// bytes / milliseconds * 1000, dividing first, saturated to 32 bits.
std::uint32_t RateOf(std::uint64_t bytes, std::uint32_t milliseconds) {
    if (bytes == 0 || milliseconds == 0) return 0;
    const std::uint64_t perMillisecond = bytes / milliseconds;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    return perMillisecond > kMax / 1000 ? static_cast<std::uint32_t>(kMax)
                                        : static_cast<std::uint32_t>(perMillisecond * 1000);
}

}  // namespace

TransferRate::TransferRate(Clock clock) : clock_(clock != nullptr ? clock : SystemMilliseconds) { Reset(); }

std::uint32_t TransferRate::Now() const { return clock_(); }

void TransferRate::Reset() {
    samples_.fill({});
    context_ = 0;
    words_.fill(0);
    total_ = 0;
    current_ = 0;
    enabled_ = false;
    resetTime_ = Now();
}

void TransferRate::AddBytes(std::uint64_t count) {
    total_ += count;
    const std::uint32_t now = Now();
    if (now - samples_[current_].time > kSampleInterval) {
        current_ = Next(current_);
        samples_[current_] = {total_, now};
        Notify();
    }
}

void TransferRate::Notify() {
    if (!enabled_ || Now() - resetTime_ < kWarmUp) return;
    if (callback_ != nullptr) callback_(context_, words_, total_, GetRate());
}

// The oldest sample is searched forward from the one after the current, the
// newest backward from the one before it; both stop where they meet. When
// they meet on one sample, the current sample over the time since the reset
// gives the rate.
std::uint32_t TransferRate::GetRate() const {
    int oldest = Next(current_);
    int newest = Previous(current_);
    while (oldest != newest && samples_[oldest].time == 0) oldest = Next(oldest);
    while (newest != oldest && samples_[newest].time == 0) newest = Previous(newest);
    if (oldest == newest) {
        const Sample& sample = samples_[current_];
        return sample.time == 0 ? 0 : RateOf(sample.total, sample.time - resetTime_);
    }
    const Sample& first = samples_[oldest];
    const Sample& last = samples_[newest];
    if (last.total <= first.total) return 0;
    return RateOf(last.total - first.total, last.time - first.time);
}

void TransferRate::SetCallback(Callback callback, std::uintptr_t context, const std::array<std::uintptr_t, 3>& words) {
    callback_ = callback;
    context_ = context;
    words_ = words;
    enabled_ = true;
}

TransferRate& ProcessTransferRate() {
    static TransferRate meter;
    return meter;
}

}  // namespace Quillmar::Storage
