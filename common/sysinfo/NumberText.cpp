#include "common/sysinfo/NumberText.h"

#include <cstdio>

namespace Quillmar::App {

std::string FormatInt64(std::int64_t value) { return std::to_string(static_cast<long long>(value)); }

std::string FormatHex64(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string FormatFloat2(double value) {
    // The widest double in "%0.2f" has 309 digits before the point.
    char text[320];
    std::snprintf(text, sizeof text, "%0.2f", value);
    return text;
}

}  // namespace Quillmar::App
