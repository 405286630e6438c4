/*
 * Hides a secret for logging, optionally leaving its two ends readable.
 */
#include "core/log/Masked.h"

namespace Quillmar::Log {

std::string Masked(std::string_view secret, std::size_t visibleEachEnd) {
    constexpr std::string_view kMask = "****";
    if (secret.empty()) return {};
    // Dividing avoids overflow in 4 * visibleEachEnd. With 2 visible, 8 characters show both ends;
    // 7 / 4 is 1, so 7 are masked whole.
    if (visibleEachEnd == 0 || secret.size() / 4 < visibleEachEnd) return std::string(kMask);
    std::string masked(secret.substr(0, visibleEachEnd));
    masked += kMask;
    masked += secret.substr(secret.size() - visibleEachEnd);
    return masked;
}

}  // namespace Quillmar::Log
