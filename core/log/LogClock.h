#pragma once
// The two clocks the log system reads: calendar time for line stamps, headers
// and "%T" / "%Y" file names, and monotonic milliseconds for the open-time and
// idle limits. Tests hand in their own clock so that nothing has to sleep.

#include <cstdint>

#include "core/time/CoreTime.h"

namespace Quillmar::Log {

class Clock {
public:
    virtual ~Clock() = default;
    virtual CoreTime Now() const = 0;
    virtual std::uint64_t Milliseconds() const = 0;
};

// Quillmar::Time::Now and Quillmar::Time::GetMilliseconds.
const Clock& SystemClock();

}  // namespace Quillmar::Log
