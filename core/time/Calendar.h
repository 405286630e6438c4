#pragma once
// CoreTime split into calendar fields (proleptic Gregorian calendar, UTC in,
// UTC out: no time-zone change).

#include <cstdint>
#include <optional>

#include "core/time/CoreTime.h"

namespace Quillmar {

struct CalendarTime {
    std::int32_t year = 2000;
    std::int32_t month = 1;  // 1 to 12
    std::int32_t day = 1;    // 1 to 31
    std::int32_t hour = 0;
    std::int32_t minute = 0;
    std::int32_t second = 0;
    std::int32_t nanoseconds = 0;  // 0 to 999999999
    std::int32_t weekday = 6;      // 0 Sunday
    std::int32_t dayOfYear = 0;    // 0-based

    friend bool operator==(const CalendarTime&, const CalendarTime&) = default;
};

}  // namespace Quillmar

namespace Quillmar::Time {

CalendarTime ToCalendar(CoreTime time);
// The time of the given fields (weekday and day of the year are ignored);
// nothing when a field is out of its range or the time does not fit.
std::optional<CoreTime> FromCalendar(const CalendarTime& calendar);

}  // namespace Quillmar::Time
