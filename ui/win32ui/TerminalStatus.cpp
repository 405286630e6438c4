#include "ui/win32ui/TerminalStatus.h"
#include "ui/win32ui/UiText.h"

#include "common/status/DownloadStatus.h"

#include <unistd.h>

#include <array>
#include <cinttypes>

namespace Download {
namespace {

// Erases from the cursor to the end of the line.
constexpr std::string_view kEraseLine = "\x1b[K";

std::string Printf(const char* format, double value, const char* unit)
{
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), format, value, unit);
    return text.data();
}

}  // namespace

std::string FormatByteCount(std::int64_t bytes)
{
    if (bytes < 1024) return std::to_string(bytes) + " B";
    constexpr std::array<const char*, 5> kUnits = {"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < kUnits.size()) {
        value /= 1024.0;
        ++unit;
    }
    // Gigabytes and more get two decimals: a large download moves slowly there.
    return Printf(unit >= 2 ? "%.2f %s" : "%.1f %s", value, kUnits[unit]);
}

std::string FormatTransferText(const DownloadStatus& status)
{
    std::string text;
    if (status.GetTotalBytes() > 0) {
        text = FormatByteCount(status.GetDoneBytes()) + " of " + FormatByteCount(status.GetTotalBytes());
    }
    if (status.GetDownloadRate() > 0) {
        if (!text.empty()) text += "  ";
        text += FormatByteCount(status.GetDownloadRate()) + "/s";
    }
    return text;
}

std::string FormatStatusLine(std::string_view stateText, const DownloadStatus& status)
{
    const std::int32_t permille = status.GetPermilleDone();
    std::array<char, 32> percent{};
    std::snprintf(percent.data(), percent.size(), "%" PRId32 ".%" PRId32 "%%", permille / 10, permille % 10);
    std::string line(stateText);
    if (!line.empty()) line += "  ";
    line += percent.data();
    if (const std::string transfer = FormatTransferText(status); !transfer.empty()) line += "  " + transfer;
    for (const std::int32_t code : status.GetConditions().Codes()) {
        if (const std::string condition = ConditionText(code); !condition.empty()) line += "  " + condition;
    }
    return line;
}

TerminalStatus TerminalStatus::ForStandardOutput()
{
    return TerminalStatus(stdout, isatty(STDOUT_FILENO) == 1);
}

void TerminalStatus::Show(std::string_view line)
{
    // The same line again changes nothing, unless the updating line was ended.
    if (line == lastLine_ && (lineOpen_ || !updatingLine_)) return;
    if (updatingLine_) {
        std::fprintf(output_, "\r%.*s%.*s", static_cast<int>(line.size()), line.data(),
                     static_cast<int>(kEraseLine.size()), kEraseLine.data());
        lineOpen_ = true;
    } else {
        std::fprintf(output_, "%.*s\n", static_cast<int>(line.size()), line.data());
    }
    lastLine_ = line;
    std::fflush(output_);
}

void TerminalStatus::EndLine()
{
    if (!lineOpen_) return;
    std::fputc('\n', output_);
    std::fflush(output_);
    lineOpen_ = false;
}

}  // namespace Download
