/*
 * Checks the conversion between CoreTime, a signed count of nanoseconds from 2000-01-01, and
 * calendar fields in both directions. A table pins exact instants out to both ends of the 64-bit
 * range, further tests cover dates that must be refused, and a day-by-day sweep covers the ground
 * between the table's entries. FromCalendar returns an optional, so a refusal is an empty value
 * and not a special time.
 */
#include "core/time/Calendar.h"

#include <gtest/gtest.h>

#include <limits>

namespace Quillmar {
namespace {

// The 64-bit type carries into products such as 36584 * kDay, about 3.2e18, which an int could not
// hold.
constexpr std::int64_t kSecond = 1000000000;
constexpr std::int64_t kDay = 86400 * kSecond;

// CoreTime of a fixed list of instants with their calendar fields; each is
// also turned back into the same CoreTime.
struct CalendarCase {
    const char* label;
    CoreTime time;
    CalendarTime calendar;  // year, month, day, hour, minute, second, ns, weekday, day of year
};

// Weekdays count from Sunday as 0, and days of the year also start at 0. 36584 days are 100 years
// of 365 days, the 25 leap days of 2000 to 2096 and 59 days of 2100, which reaches March 1 because
// 2100 has no February 29.
const CalendarCase kCases[] = {
    {"2000-01-01", 0, {2000, 1, 1, 0, 0, 0, 0, 6, 0}},
    {"last nanosecond of 1999", -1, {1999, 12, 31, 23, 59, 59, 999999999, 5, 364}},
    {"2000-02-29, leap day of a 400-year", 59 * kDay, {2000, 2, 29, 0, 0, 0, 0, 2, 59}},
    {"2000-03-01", 60 * kDay, {2000, 3, 1, 0, 0, 0, 0, 3, 60}},
    {"2000-12-31 of a leap year", 365 * kDay + kSecond, {2000, 12, 31, 0, 0, 1, 0, 0, 365}},
    {"2001-03-01 of a common year", (366 + 59) * kDay, {2001, 3, 1, 0, 0, 0, 0, 4, 59}},
    {"2004-02-29",
     (4 * 365 + 1 + 59) * kDay + 12 * 3600 * kSecond + 34 * 60 * kSecond + 56 * kSecond + 789,
     {2004, 2, 29, 12, 34, 56, 789, 0, 59}},
    {"2100-03-01, no leap day in 2100", 36584 * kDay, {2100, 3, 1, 0, 0, 0, 0, 1, 59}},
    {"1900-03-01, no leap day in 1900", -36465 * kDay, {1900, 3, 1, 0, 0, 0, 0, 4, 59}},
    {"2024-02-29 13:05:07", 8825 * kDay + (13 * 3600 + 5 * 60 + 7) * kSecond, {2024, 2, 29, 13, 5, 7, 0, 4, 59}},
    {"smallest CoreTime", std::numeric_limits<CoreTime>::min(), {1707, 9, 22, 0, 12, 43, 145224192, 4, 264}},
    {"largest CoreTime", std::numeric_limits<CoreTime>::max(), {2292, 4, 10, 23, 47, 16, 854775807, 0, 100}},
};

TEST(CalendarTest, ConvertsToCalendarFieldsAndBack) {
    for (const CalendarCase& c : kCases) {
        EXPECT_EQ(Time::ToCalendar(c.time), c.calendar) << c.label;
        EXPECT_EQ(Time::FromCalendar(c.calendar), c.time) << c.label;
    }
}

TEST(CalendarTest, LeapDaysExistOnlyInLeapYears) {
    struct Case {
        std::int32_t year;
        bool hasLeapDay;
    };
    for (Case c : {Case{2000, true}, Case{2004, true}, Case{2400, true}, Case{1900, false}, Case{2100, false},
                   Case{2023, false}}) {
        const CalendarTime leapDay{c.year, 2, 29};
        // Of the years listed only 2400 lies beyond CoreTime, whose range ends in April 2292.
        const bool fits = c.year < 2292;
        const std::optional<CoreTime> time = Time::FromCalendar(leapDay);
        EXPECT_EQ(time.has_value(), c.hasLeapDay && fits) << c.year;
        if (time) {
            EXPECT_EQ(Time::ToCalendar(*time).dayOfYear, 59);
        }
    }
}

TEST(CalendarTest, FieldsOutOfRangeOrTimesThatDoNotFitAreRefused) {
    const CalendarTime invalid[] = {
        {2000, 0, 1},
        {2000, 13, 1},
        {2000, 257, 1},  // would wrap to January in an 8-bit month
        {2000, 1, 0},
        {2000, 4, 31},
        {2000, 1, 1, 24},
        {2000, 1, 1, 0, 60},
        {2000, 1, 1, 0, 0, 60},
        {2000, 1, 1, 0, 0, 0, -1},
        {2000, 1, 1, 0, 0, 0, 1000000000},
        {2400, 2, 29},  // a leap day, but past the CoreTime range
        {1600, 1, 1},
        {-40000, 1, 1},
    };
    for (const CalendarTime& calendar : invalid)
        EXPECT_FALSE(Time::FromCalendar(calendar).has_value())
            << calendar.year << "-" << calendar.month << "-" << calendar.day;
}

TEST(CalendarTest, EveryDayAcrossFourCenturiesRoundTrips) {
    std::int32_t previousDayOfYear = Time::ToCalendar(-36501 * kDay).dayOfYear;
    for (std::int64_t day = -36500; day <= 100000; ++day) {
        // At 01:02:03 a negative time is no whole multiple of kDay, so a division truncating
        // toward zero would put day -1 on day 0.
        const CoreTime time = day * kDay + 3723 * kSecond;
        const CalendarTime calendar = Time::ToCalendar(time);
        ASSERT_EQ(Time::FromCalendar(calendar), time) << day;
        // Day 0 is a Saturday, 6. C++ keeps the sign in %, so day -8 first gives -2 and needs the
        // + 7 to become 5, a Friday.
        ASSERT_EQ(calendar.weekday, ((day + 6) % 7 + 7) % 7) << day;
        // A new year restarts the count at 0; every other day must be one more than the day
        // before.
        if (calendar.dayOfYear != 0) {
            ASSERT_EQ(calendar.dayOfYear, previousDayOfYear + 1) << day;
        }
        previousDayOfYear = calendar.dayOfYear;
    }
}

}  // namespace
}  // namespace Quillmar
