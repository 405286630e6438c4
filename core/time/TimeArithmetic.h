#pragma once
// Integer helpers shared by the time conversions.

#include <cstdint>

#include "core/time/CoreTime.h"

namespace Quillmar::Time::Detail {

inline constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

// Floor division and the matching non-negative remainder, for a positive divisor.
constexpr std::int64_t FloorDivide(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return (value % divisor < 0) ? quotient - 1 : quotient;
}

constexpr std::int64_t FloorRemainder(std::int64_t value, std::int64_t divisor) {
    const std::int64_t remainder = value % divisor;
    return remainder < 0 ? remainder + divisor : remainder;
}

// time = seconds * 1e9 + nanoseconds (0 to 1e9 - 1); false when that does not
// fit a CoreTime. A second is borrowed first, so that the smallest CoreTime,
// whose whole seconds alone do not fit, can still be reached.
inline bool CombineSeconds(std::int64_t seconds, std::int64_t nanoseconds, CoreTime& time) {
    if (seconds < 0 && nanoseconds > 0) {
        ++seconds;
        nanoseconds -= kNanosecondsPerSecond;
    }
    return !__builtin_mul_overflow(seconds, kNanosecondsPerSecond, &time) &&
           !__builtin_add_overflow(time, nanoseconds, &time);
}

}  // namespace Quillmar::Time::Detail
