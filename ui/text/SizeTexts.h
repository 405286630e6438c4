#pragma once
// Localized byte counts, transfer rates, remaining times and the progress
// text of the main window.

#include <cstdint>
#include <string>

namespace Download {

// A byte count with three significant digits (digits before the decimal
// point are never cut) in bytes, KB, MB or GB (units of 1024; GB from 1024 GB
// on): "1023 bytes", "1.00 KB", "1.50 MB". 0 is "0.00 KB", or "--" with the
// dash flag.
std::string FormatByteSize(std::int64_t bytes, bool dashForZero = false);

// "1024.00 KB/s" up to 1,048,576 bytes per second, "1.00 MB/s" above.
std::string FormatTransferRate(std::uint32_t bytesPerSecond);

// "About 3 hours", "About 42 minutes" or "Less than 2 minutes", rounded to
// the nearest minute and hour.
std::string FormatTimeRemaining(std::int64_t seconds);

// "1.50 MB of 3.00 MB", followed by " - " and the time remaining unless the
// seconds left are 0; empty while the total is 0.
std::string FormatProgressText(std::int64_t doneBytes, std::int64_t totalBytes, std::int64_t secondsLeft);

}  // namespace Download
