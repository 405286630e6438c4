#pragma once
// The core library's calendar time: signed nanoseconds since
// 2000-01-01 00:00:00 UTC, and its conversions.

#include <cstdint>
#include <ctime>

namespace Quillmar {

using CoreTime = std::int64_t;

}  // namespace Quillmar

namespace Quillmar::Time {

// File time (100 ns intervals since 1601-01-01 UTC) of CoreTime 0.
inline constexpr std::uint64_t kFileTimeOf2000 = 125911584000000000ULL;
// File times at or below this give the smallest CoreTime; above the upper one the largest.
inline constexpr std::uint64_t kFileTimeLowest = 33677863631452241ULL;
inline constexpr std::uint64_t kFileTimeHighest = 218145304368547758ULL;
// Seconds from the Unix epoch to 2000-01-01.
inline constexpr std::int64_t kUnixSecondsOf2000 = 946684800;

CoreTime FromFileTime(std::uint64_t fileTime);
// Rounds toward the earlier file time.
std::uint64_t ToFileTime(CoreTime time);

// Between CoreTime and the system's timespec (since the Unix epoch),
// saturated at the CoreTime range.
CoreTime FromTimespec(const timespec& time);
timespec ToTimespec(CoreTime time);

// The current time, from the system clock.
CoreTime Now();
// The same instant shifted by the local time zone's offset at that instant.
CoreTime ToLocalTime(CoreTime utc);

}  // namespace Quillmar::Time
