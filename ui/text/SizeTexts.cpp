/*
 * Formats byte counts, rates and times as localized text. Numbers are printed with a point,
 * shortened where needed, given the locale's separator and then placed in a unit template as text.
 * FormatProgressText joins two sizes and a remaining time from the other functions.
 */
#include "ui/text/SizeTexts.h"

#include "core/string/Format.h"
#include "ui/text/LocalizedText.h"

#include <algorithm>
#include <array>
#include <climits>
#include <limits>
#include <string_view>

namespace Download {
namespace {

// Ordered by size: each step along the array stands for one division by 1024 in FormatByteSize.
constexpr std::array<std::string_view, 4> kUnitKeys = {"Bytes", "Kilobytes", "Megabytes", "Gigabytes"};
// Powers of two scale a double exactly, so repeated multiplication adds no rounding error.
constexpr double kPerKilo = 0.0009765625;        // 2^-10
constexpr double kPerMega = 9.5367431640625e-7;  // 2^-20
constexpr std::uint32_t kLargestKilobyteRate = 1048576;

std::string TwoDecimals(double value) {
    char text[16];  // at most 15 characters
    Quillmar::String::Format(text, sizeof text, "%.2f", value);
    return text;
}

// Keeps three significant digits, never cutting a digit before the point:
// "1023.00" -> "1023", "12.34" -> "12.3", "0.50" -> "0.50".
std::string ThreeSignificantDigits(std::string text) {
    int digits = 0;
    bool pastPoint = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '.') {
            // Three or more digits before the point drop the point as well, so "123.45" becomes
            // "123" and not "123.".
            if (digits >= 3) {
                text.resize(i);
                break;
            }
            pastPoint = true;
        } else if (text[i] >= '0' && text[i] <= '9' && ++digits >= 3 && pastPoint) {
            text.resize(i + 1);
            break;
        }
    }
    return text;
}

}  // namespace

std::string FormatByteSize(std::int64_t bytes, bool dashForZero) {
    if (dashForZero && bytes == 0) return "--";
    // Zero skips the loop and keeps this unit, kilobytes.
    std::size_t unit = 1;
    double value = 0;
    if (bytes != 0) {
        unit = 0;
        value = static_cast<double>(bytes);
        // 1572864 becomes 1536, then 1.5 with unit 2, shown as "1.50" megabytes. The second
        // condition stops at the last unit, so larger counts just grow in gigabytes.
        while (value >= 1024 && unit + 1 < kUnitKeys.size()) {
            value *= kPerKilo;
            ++unit;
        }
    }
    // Shortening must come before localizing, because it searches for "." and would miss a comma.
    const std::string number = LocalizeDecimalSeparator(ThreeSignificantDigits(TwoDecimals(value)));
    return FormatLocalizedText(kUnitKeys[unit], number);
}

std::string FormatTransferRate(std::uint32_t bytesPerSecond) {
    const bool kilobytes = bytesPerSecond <= kLargestKilobyteRate;
    const double value = bytesPerSecond * (kilobytes ? kPerKilo : kPerMega);
    const std::string number = LocalizeDecimalSeparator(TwoDecimals(value));
    return FormatLocalizedText(kilobytes ? "Kilobytes" : "Megabytes", number) + "/" + GetLocalizedString("Second");
}

std::string FormatTimeRemaining(std::int64_t seconds) {
    // 64-bit and bounded, so that no count of seconds overflows while it is
    // rounded.
    seconds = std::clamp<std::int64_t>(seconds, 0, std::numeric_limits<std::int64_t>::max() - 1800);
    // Adding half a unit before the integer division rounds to the nearest: 89 seconds give 1
    // minute, 90 give 2.
    const std::int64_t minutes = (seconds + 30) / 60;
    const std::int64_t hours = (seconds + 1800) / 3600;
    // Hours win from 5400 seconds on, which round to 2; 5399 seconds still show as 90 minutes. The
    // cap keeps the cast to int in range.
    if (hours >= 2) return FormatLocalizedText("AboutXHours", static_cast<int>(hours > INT_MAX ? INT_MAX : hours));
    if (minutes < 2) return GetLocalizedString("LessThan2Minutes");
    return FormatLocalizedText("AboutXMinutes", static_cast<int>(minutes));
}

std::string FormatProgressText(std::int64_t doneBytes, std::int64_t totalBytes, std::int64_t secondsLeft) {
    if (totalBytes == 0) return {};
    std::string text = FormatLocalizedText("DownloadedInfo2", FormatByteSize(doneBytes), FormatByteSize(totalBytes));
    // Only exactly 0 hides the time. A negative value is clamped and reads as less than two
    // minutes.
    if (secondsLeft != 0) text += " - " + FormatTimeRemaining(secondsLeft);
    return text;
}

}  // namespace Download
