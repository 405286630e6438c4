/*
 * Builds the fixed moment and the header texts that the log tests compare with. The headers are
 * spelled out by hand instead of being taken from the log's own functions, so a change in the
 * log's layout shows up as a failing test.
 */
#include "tests/core/log/support/LogTestSupport.h"

#include <filesystem>

#include "core/time/Calendar.h"

namespace Quillmar::Testing {

CoreTime FixedTime() {
    CalendarTime time;
    time.year = 2024;
    time.month = 3;
    time.day = 5;
    time.hour = 6;
    time.minute = 7;
    time.second = 8;
    // Nine different digits make it visible where a stamp cuts the fraction: four places give
    // .1234.
    time.nanoseconds = 123456789;
    return Time::FromCalendar(time).value();
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace Quillmar::Testing

namespace Quillmar::Testing {

namespace {
const std::string kRule(59, '-');
}

std::string ExpectedBanner(const std::string& startedAt, const std::string& system) {
    return "\n#" + kRule + "\n# System started at " + startedAt + "\n# system: " + system + "\n#" + kRule + "\n";
}

std::string ExpectedDateHeader(const std::string& date, const std::string& system) {
    return "\n#" + kRule + "\n# " + date + "\n# system: " + system + "\n#" + kRule + "\n";
}

}  // namespace Quillmar::Testing
