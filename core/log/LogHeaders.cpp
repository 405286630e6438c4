/*
 * Formats the two header frames and the entry stamp from times split into calendar fields. A
 * header is built in a buffer of the largest allowed size and then cut to the formatted length;
 * the short stamp uses a stack buffer.
 */
#include "core/log/LogHeaders.h"

#include "core/string/Format.h"
#include "core/time/Calendar.h"

namespace Quillmar::Log {

namespace {

// The line of dashes framing a header (a literal, so data() is terminated).
constexpr std::string_view kRule = "-----------------------------------------------------------";
static_assert(kRule.size() == 59);

// The division cuts and does not round: 123456789 ns gives 1234 and 999999999 ns gives 9999, so
// four digits are enough.
constexpr int TenThousandths(const CalendarTime& time) { return time.nanoseconds / 100000; }

}  // namespace

std::string NewFileHeader(const HeaderInfo& info) {
    const CalendarTime start = Time::ToCalendar(info.startTime);
    // The view need not end in a terminator, which %s relies on; the copy does.
    const std::string system(info.system);
    std::string text(kMaxHeaderBytes, '\0');
    // Shrinking to the returned length drops the unused zero bytes, which would otherwise go into
    // the log file.
    text.resize(String::Format(text.data(), text.size(),
                               "\n#%s\n# System started at %04d-%02d-%02d %02d:%02d:%02d.%04d\n# system: %s\n#%s\n",
                               kRule.data(), start.year, start.month, start.day, start.hour, start.minute, start.second,
                               TenThousandths(start), system.c_str(), kRule.data()));
    return text;
}

std::string ReopenHeader(const HeaderInfo& info) {
    const CalendarTime today = Time::ToCalendar(info.now);
    const std::string system(info.system);
    std::string text(kMaxHeaderBytes, '\0');
    text.resize(String::Format(text.data(), text.size(), "\n#%s\n# %04d-%02d-%02d\n# system: %s\n#%s\n", kRule.data(),
                               today.year, today.month, today.day, system.c_str(), kRule.data()));
    return text;
}

std::string LineStamp(CoreTime now) {
    const CalendarTime time = Time::ToCalendar(now);
    char stamp[32];
    const std::size_t length = String::Format(stamp, sizeof stamp, "%02d:%02d:%02d.%04d ", time.hour, time.minute,
                                              time.second, TenThousandths(time));
    return std::string(stamp, length);
}

}  // namespace Quillmar::Log
