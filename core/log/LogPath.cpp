/*
 * Turns the name given in a log call into the folder to create and the full path to open.
 * BuildPath unifies the separators, splits off the file part, puts a relative name under the base
 * directory picked from the two settings, and expands '%' codes in the file part only. The codes
 * use the start time, not the current time, so a name leads to the same path each time the file is
 * reopened.
 */
#include "core/log/LogPath.h"

#include <algorithm>

#include "core/string/Format.h"
#include "core/time/Calendar.h"

namespace Quillmar::Log {

namespace {

bool IsAbsolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// first + "/" + second, with no doubled separator and no separator at all
// when either side is empty.
std::string JoinFolders(std::string_view first, std::string_view second) {
    std::string joined(first);
    if (!joined.empty() && !second.empty() && joined.back() != '/') joined += '/';
    joined += second;
    return joined;
}

void AppendDate(std::string& text, const CalendarTime& time) {
    char date[16];
    // 7 March 2024 gives "240307".
    const std::size_t length = String::Format(date, sizeof date, "%02d%02d%02d", time.year % 100, time.month, time.day);
    text.append(date, length);
}

void AppendTimeOfDay(std::string& text, const CalendarTime& time) {
    char clock[16];
    const std::size_t length = String::Format(clock, sizeof clock, "%02d%02d%02d", time.hour, time.minute, time.second);
    text.append(clock, length);
}

}  // namespace

std::string ExpandFileName(std::string_view file, CoreTime startTime) {
    const CalendarTime start = Time::ToCalendar(startTime);
    std::string expanded;
    for (std::size_t i = 0; i < file.size(); ++i) {
        if (file[i] != '%') {
            expanded += file[i];
            continue;
        }
        if (++i == file.size()) break;
        switch (file[i]) {
        case 'T':
            AppendDate(expanded, start);
            expanded += '-';
            AppendTimeOfDay(expanded, start);
            break;
        case 'Y': AppendDate(expanded, start); break;
        case '%': expanded += '%'; break;
        default: break;
        }
    }
    return expanded;
}

std::string ChooseBaseDirectory(std::string_view typeZeroBase, std::string_view typeBase) {
    // With one side empty the other is used as it is; with both empty the result is empty and the
    // name stays relative to the working directory.
    if (typeZeroBase.empty() || typeBase.empty()) return std::string(typeZeroBase.empty() ? typeBase : typeZeroBase);
    // "/srv" with "Logs" gives "/srv/Logs". In the remaining cases the type's own base replaces
    // type 0's: "/srv" with "/var/log" gives "/var/log".
    if (IsAbsolute(typeZeroBase) && !IsAbsolute(typeBase)) return JoinFolders(typeZeroBase, typeBase);
    return std::string(typeBase);
}

std::optional<LogFilePath> BuildPath(std::string_view name, std::string_view typeZeroBase, std::string_view typeBase,
                                     CoreTime startTime) {
    std::string unified(name);
    std::replace(unified.begin(), unified.end(), '\\', '/');
    const std::size_t slash = unified.rfind('/');
    const std::string_view whole(unified);
    // Keeps at least one character, so "/x.log" (slash at 0) has the directory "/" and not an
    // empty one, which would make the path relative. "Logs/x.log" gives "Logs".
    const std::string_view directory =
        slash == std::string::npos ? std::string_view() : whole.substr(0, std::max<std::size_t>(slash, 1));
    const std::string_view file = slash == std::string::npos ? whole : whole.substr(slash + 1);

    LogFilePath result;
    const std::string base = IsAbsolute(whole) ? std::string() : ChooseBaseDirectory(typeZeroBase, typeBase);
    result.folder = JoinFolders(base, directory);
    result.path = JoinFolders(result.folder, ExpandFileName(file, startTime));
    // Measured after expansion, since "%T" grows from 2 characters to 13.
    if (result.path.size() > kMaxPathLength) return std::nullopt;
    return result;
}

}  // namespace Quillmar::Log
