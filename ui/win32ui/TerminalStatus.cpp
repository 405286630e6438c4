/*
 * Builds the status texts from a download status and writes them to an output stream.
 * FormatStatusLine joins its parts with two spaces and leaves out empty ones. TerminalStatus
 * remembers the last line and whether the cursor still stands on it, which lets Show skip repeats
 * and EndLine act only when needed.
 */
#include "ui/win32ui/TerminalStatus.h"
#include "ui/text/ErrorTexts.h"
#include "ui/text/SizeTexts.h"

#include "common/status/DownloadStatus.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cinttypes>

namespace Download {
namespace {

// Erases from the cursor to the end of the line.
constexpr std::string_view kEraseLine = "\x1b[K";

}  // namespace

std::string FormatProgressLine(const DownloadStatus& status) {
    // Stays at 0 when more bytes are done than the total says.
    const std::int64_t remaining = std::max<std::int64_t>(status.GetTotalBytes() - status.GetDoneBytes(), 0);
    const std::int32_t rate = status.GetDownloadRate();
    // The test also prevents a division by zero; 1000000 bytes left at a rate of 300000 give 3.
    return FormatProgressText(status.GetDoneBytes(), status.GetTotalBytes(), rate > 0 ? remaining / rate : 0);
}

std::string FormatStatusLine(std::string_view stateText, const DownloadStatus& status) {
    const std::int32_t permille = status.GetPermilleDone();
    std::array<char, 32> percent{};
    // Integer arithmetic gives the decimal: 425 becomes "42.5%", 1000 becomes "100.0%".
    std::snprintf(percent.data(), percent.size(), "%" PRId32 ".%" PRId32 "%%", permille / 10, permille % 10);
    std::string line(stateText);
    if (!line.empty()) line += "  ";
    line += percent.data();
    if (const std::string progress = FormatProgressLine(status); !progress.empty()) line += "  " + progress;
    if (status.GetDownloadRate() > 0)
        line += "  " + FormatTransferRate(static_cast<std::uint32_t>(status.GetDownloadRate()));
    for (const std::int32_t code : status.GetConditions().Codes()) {
        if (const std::string condition = GetConditionText(code); !condition.empty()) line += "  " + condition;
    }
    return line;
}

// The class can't be copied; returning the temporary directly builds it in the caller's object.
TerminalStatus TerminalStatus::ForStandardOutput() { return TerminalStatus(stdout, isatty(STDOUT_FILENO) == 1); }

void TerminalStatus::Show(std::string_view line) {
    // The same line again changes nothing, unless the updating line was ended.
    if (line == lastLine_ && (lineOpen_ || !updatingLine_)) return;
    if (updatingLine_) {
        // The erase sequence follows the text, so the tail of a longer previous line disappears.
        // The explicit lengths are needed because a string_view need not end in a null character.
        std::fprintf(output_, "\r%.*s%.*s", static_cast<int>(line.size()), line.data(),
                     static_cast<int>(kEraseLine.size()), kEraseLine.data());
        lineOpen_ = true;
    } else {
        std::fprintf(output_, "%.*s\n", static_cast<int>(line.size()), line.data());
    }
    lastLine_ = line;
    // An updating line has no newline, so it could otherwise stay in the stream's buffer.
    std::fflush(output_);
}

void TerminalStatus::EndLine() {
    // Only updating mode opens a line, so this and the destructor add nothing to a log file.
    if (!lineOpen_) return;
    std::fputc('\n', output_);
    std::fflush(output_);
    lineOpen_ = false;
}

}  // namespace Download
