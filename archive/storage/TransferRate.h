#pragma once
// The process-wide transfer-rate meter: a ring of byte-count samples, taken
// at most every 100 ms, gives the recent rate in bytes per second. An enabled
// meter passes every new sample to its callback once 5 s have passed since
// its reset. It has no lock: feed it from one thread at a time.

#include <array>
#include <cstdint>

namespace Quillmar::Storage {

class TransferRate {
public:
    using Clock = std::uint32_t (*)();
    // The callback receives the context, the three words, the total bytes and the rate.
    using Callback = void (*)(std::uintptr_t context, const std::array<std::uintptr_t, 3>& words, std::uint64_t total,
                              std::uint32_t rate);

    static constexpr int kSampleCount = 51;
    static constexpr std::uint32_t kSampleInterval = 100;  // ms between samples, exclusive
    static constexpr std::uint32_t kWarmUp = 5000;         // ms after a reset before callbacks

    // clock gives milliseconds; the default is Quillmar::Time::GetMilliseconds.
    explicit TransferRate(Clock clock = nullptr);

    // Empties the ring, drops the callback's words and the total, disables
    // the meter and restarts the time since reset.
    void Reset();
    void AddBytes(std::uint64_t count);
    // Bytes per second over the ring (see GetRate's comment in the source).
    std::uint32_t GetRate() const;

    // Sets the callback and its arguments and enables the meter. Nothing in
    // the program registers one; callers of the meter only feed it.
    void SetCallback(Callback callback, std::uintptr_t context, const std::array<std::uintptr_t, 3>& words);

    std::uint64_t Total() const { return total_; }

private:
    struct Sample {
        std::uint64_t total = 0;
        std::uint32_t time = 0;  // 0: empty
    };

    std::uint32_t Now() const;
    void Notify();

    Clock clock_;
    std::uintptr_t context_ = 0;
    std::array<std::uintptr_t, 3> words_{};
    std::uint64_t total_ = 0;
    std::uint32_t resetTime_ = 0;
    std::array<Sample, kSampleCount> samples_{};
    int current_ = 0;
    Callback callback_ = nullptr;
    bool enabled_ = false;
};

// The meter the streaming transport feeds.
TransferRate& ProcessTransferRate();

}  // namespace Quillmar::Storage
