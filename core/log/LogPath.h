#pragma once
// Where a log file of a given name goes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/time/CoreTime.h"

namespace Quillmar::Log {

// The longest full path of a log file: a 1024-byte buffer of which the last
// 20 bytes stay free. A longer path is refused, never cut.
inline constexpr std::size_t kMaxPathLength = 1024 - 20 - 1;

struct LogFilePath {
    std::string folder;  // the folder to create first; empty when there is none
    std::string path;
};

// The file part of a name with "%T" turned into the start time as
// YYMMDD-hhmmss, "%Y" into YYMMDD (both UTC), "%%" into "%"; any other
// '%' is dropped with the character after it, a trailing '%' alone.
std::string ExpandFileName(std::string_view file, CoreTime startTime);

// The folder a relative name is placed under, from type 0's base directory
// and the type's own (empty: none set).
std::string ChooseBaseDirectory(std::string_view typeZeroBase, std::string_view typeBase);

// The path of a log file named `name` ('\' or '/' separators): an absolute
// name stands alone, a relative one goes under the chosen base directory.
// Nothing when the path would be longer than kMaxPathLength.
std::optional<LogFilePath> BuildPath(std::string_view name, std::string_view typeZeroBase, std::string_view typeBase,
                                     CoreTime startTime);

}  // namespace Quillmar::Log
