#pragma once
// Test helpers for the log system: a clock the test moves by hand, and the
// headers it writes.

#include <atomic>
#include <cstdint>
#include <string>

#include "core/log/LogClock.h"

namespace Quillmar::Testing {

class ManualClock final : public Log::Clock {
public:
    explicit ManualClock(CoreTime start) : now_(start) {}
    CoreTime Now() const override { return now_.load(); }
    std::uint64_t Milliseconds() const override { return milliseconds_.load(); }
    // Moves both clocks on together.
    void Advance(std::uint64_t milliseconds) {
        milliseconds_ += milliseconds;
        now_ += static_cast<CoreTime>(milliseconds) * 1000000;
    }

private:
    std::atomic<CoreTime> now_;
    std::atomic<std::uint64_t> milliseconds_{1000};
};

// 2024-03-05 06:07:08.123456789 UTC.
CoreTime FixedTime();

bool FileExists(const std::string& path);

}  // namespace Quillmar::Testing

namespace Quillmar::Testing {

// The headers as the log system writes them, with the dates as text.
std::string ExpectedBanner(const std::string& startedAt, const std::string& system);
std::string ExpectedDateHeader(const std::string& date, const std::string& system);

}  // namespace Quillmar::Testing
