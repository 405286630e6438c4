/*
 * Converts between a nanosecond count and calendar fields by way of whole days from 2000-01-01,
 * the zero of CoreTime. ToCalendar splits the count into days, second of the day and nanoseconds;
 * FromCalendar checks the fields and joins them again. The date work itself is left to
 * std::chrono.
 */
#include "core/time/Calendar.h"

#include <chrono>

#include "core/time/TimeArithmetic.h"

namespace Quillmar::Time {

namespace {

using namespace std::chrono;

using Detail::FloorDivide;
using Detail::FloorRemainder;
using Detail::kNanosecondsPerSecond;

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr sys_days kEpoch2000 = sys_days{year{2000} / January / 1};

}  // namespace

CalendarTime ToCalendar(CoreTime time) {
    // Flooring keeps times before 2000 right: -1 gives second -1, day -1 and second of the day
    // 86399, which is 1999-12-31 23:59:59 with 999999999 nanoseconds.
    const std::int64_t seconds = FloorDivide(time, kNanosecondsPerSecond);
    const std::int64_t secondOfDay = FloorRemainder(seconds, kSecondsPerDay);
    const sys_days date = kEpoch2000 + days{FloorDivide(seconds, kSecondsPerDay)};
    const year_month_day ymd{date};

    CalendarTime calendar;
    calendar.year = static_cast<int>(ymd.year());
    calendar.month = static_cast<std::int32_t>(static_cast<unsigned>(ymd.month()));
    calendar.day = static_cast<std::int32_t>(static_cast<unsigned>(ymd.day()));
    calendar.hour = static_cast<std::int32_t>(secondOfDay / 3600);
    calendar.minute = static_cast<std::int32_t>(secondOfDay / 60 % 60);
    calendar.second = static_cast<std::int32_t>(secondOfDay % 60);
    calendar.nanoseconds = static_cast<std::int32_t>(FloorRemainder(time, kNanosecondsPerSecond));
    calendar.weekday = static_cast<std::int32_t>(weekday{date}.c_encoding());
    calendar.dayOfYear = static_cast<std::int32_t>((date - sys_days{ymd.year() / January / 1}).count());
    return calendar;
}

std::optional<CoreTime> FromCalendar(const CalendarTime& calendar) {
    const auto inRange = [](std::int64_t value, std::int64_t low, std::int64_t high) {
        return value >= low && value <= high;
    };
    // Checked before the chrono types are built, because month and day hold small unsigned values
    // and could turn a bad number into a valid one.
    if (!inRange(calendar.month, 1, 12) || !inRange(calendar.day, 1, 31) || !inRange(calendar.hour, 0, 23) ||
        !inRange(calendar.minute, 0, 59) || !inRange(calendar.second, 0, 59) ||
        !inRange(calendar.nanoseconds, 0, kNanosecondsPerSecond - 1))
        return std::nullopt;
    const year_month_day ymd{year{calendar.year}, month{static_cast<unsigned>(calendar.month)},
                             day{static_cast<unsigned>(calendar.day)}};
    // Catches days that the month lacks, such as 30 February, or 29 February outside a leap year.
    if (!ymd.ok()) return std::nullopt;

    // 2000-01-02 01:00:00 is day 1, so 86400 + 3600 = 90000 seconds.
    const std::int64_t dayNumber = (sys_days{ymd} - kEpoch2000).count();
    const std::int64_t seconds =
        dayNumber * kSecondsPerDay + calendar.hour * 3600 + calendar.minute * 60 + calendar.second;
    CoreTime time;
    // A CoreTime reaches from 1707 to 2292; dates beyond that fail here.
    if (!Detail::CombineSeconds(seconds, calendar.nanoseconds, time)) return std::nullopt;
    return time;
}

}  // namespace Quillmar::Time
