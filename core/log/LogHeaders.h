#pragma once
// The texts the log system writes besides the callers' own: the banner of a
// file first opened in this process, the date header of a file that had
// vanished before it was reopened, and the stamp in front of every entry.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/time/CoreTime.h"

namespace Quillmar::Log {

struct HeaderInfo {
    CoreTime startTime = 0;  // when logging started
    CoreTime now = 0;
    std::string_view system;  // the "system:" line
};

// Builds a header text; a log type may install its own (options 1 and 2).
using HeaderBuilder = std::string (*)(const HeaderInfo& info);

// A header longer than this is cut.
inline constexpr std::size_t kMaxHeaderBytes = 4096;

// "\n#", 59 dashes, "\n# System started at YYYY-MM-DD hh:mm:ss.ffff\n# system: ..."
// and the dashes again; the start time in UTC.
std::string NewFileHeader(const HeaderInfo& info);
// The same frame around "# YYYY-MM-DD" of the current UTC date.
std::string ReopenHeader(const HeaderInfo& info);
// "hh:mm:ss.ffff " in UTC, ffff being ten-thousandths of a second.
std::string LineStamp(CoreTime now);

}  // namespace Quillmar::Log
