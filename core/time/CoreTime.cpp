/*
 * Converts CoreTime to and from file times and timespec, and reads the current and local time.
 * Inputs too far out for a CoreTime are clamped to its ends rather than wrapped. Now and
 * ToLocalTime build on the timespec conversions.
 */
#include "core/time/CoreTime.h"

#include <limits>

#include "core/module/ModuleRegistry.h"
#include "core/time/TimeArithmetic.h"

namespace Quillmar::Time {

namespace {

using Detail::FloorDivide;
using Detail::FloorRemainder;
using Detail::kNanosecondsPerSecond;

constexpr CoreTime kLowest = std::numeric_limits<CoreTime>::min();
constexpr CoreTime kHighest = std::numeric_limits<CoreTime>::max();

CoreTime SaturatedAdd(CoreTime a, std::int64_t b) {
    CoreTime sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum overflows only when both operands have the same sign, so the sign of b tells which end
    // was passed.
    return b < 0 ? kLowest : kHighest;
}

// The clocks read the system directly and keep no calibration, so the module
// has nothing to release; the log module names it as a need.
ModuleRef timeModule{"Quillmar::Time", &NoOpModuleCallback};

}  // namespace

CoreTime FromFileTime(std::uint64_t fileTime) {
    // Equality clamps too: at kFileTimeLowest the product below would be -9223372036854775900,
    // just under the smallest CoreTime. At kFileTimeHighest it is 9223372036854775800, which still
    // fits.
    if (fileTime <= kFileTimeLowest) return kLowest;
    if (fileTime > kFileTimeHighest) return kHighest;
    return (static_cast<std::int64_t>(fileTime) - static_cast<std::int64_t>(kFileTimeOf2000)) * 100;
}

std::uint64_t ToFileTime(CoreTime time) {
    return static_cast<std::uint64_t>(FloorDivide(time, 100) + static_cast<std::int64_t>(kFileTimeOf2000));
}

CoreTime FromTimespec(const timespec& time) {
    std::int64_t seconds;
    // Subtracting a positive constant can only overflow downwards.
    if (__builtin_sub_overflow(static_cast<std::int64_t>(time.tv_sec), kUnixSecondsOf2000, &seconds)) return kLowest;
    CoreTime combined;
    if (!Detail::CombineSeconds(seconds, time.tv_nsec, combined)) return seconds < 0 ? kLowest : kHighest;
    return combined;
}

timespec ToTimespec(CoreTime time) {
    timespec result{};
    // Flooring keeps tv_nsec non-negative: CoreTime -1 becomes second 946684799 and nanosecond
    // 999999999.
    result.tv_sec = static_cast<time_t>(FloorDivide(time, kNanosecondsPerSecond) + kUnixSecondsOf2000);
    result.tv_nsec = static_cast<long>(FloorRemainder(time, kNanosecondsPerSecond));
    return result;
}

CoreTime Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return FromTimespec(now);
}

CoreTime ToLocalTime(CoreTime utc) {
    const time_t seconds = ToTimespec(utc).tv_sec;
    tm local{};
    if (!localtime_r(&seconds, &local)) return utc;
    // tm_gmtoff is in seconds east of UTC, so an offset of 3600 moves the time forward by one
    // hour.
    return SaturatedAdd(utc, static_cast<std::int64_t>(local.tm_gmtoff) * kNanosecondsPerSecond);
}

}  // namespace Quillmar::Time
