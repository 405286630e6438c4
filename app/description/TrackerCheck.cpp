/*
 * Decides whether a download may start with the trackers its description names.
 * ServiceTrackerAddresses turns host names into full announce addresses, which can serve as the
 * allowed list. CheckTrackersForMode then compares each announce address with the list it is
 * given.
 */
#include "app/description/TrackerCheck.h"

#include <algorithm>

namespace Quillmar::App {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // Folds only ASCII letters, whatever the C locale; other bytes must match exactly.
    const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace

std::string ServiceTrackerAddress(std::string_view host) {
    return "http://" + std::string(host) + ":3724" + "/announce";
}

std::vector<std::string> ServiceTrackerAddresses(std::span<const std::string> hosts) {
    std::vector<std::string> addresses;
    for (const std::string& host : hosts) addresses.push_back(ServiceTrackerAddress(host));
    return addresses;
}

// With an empty allowed list, a non-empty announce list is refused.
bool AreTrackersAllowed(std::span<const std::string> announceList, std::span<const std::string> allowedAddresses) {
    return std::all_of(announceList.begin(), announceList.end(), [&](const std::string& announce) {
        return std::any_of(allowedAddresses.begin(), allowedAddresses.end(),
                           [&](const std::string& allowed) { return EqualsIgnoringCase(announce, allowed); });
    });
}

StartCheck CheckTrackersForMode(std::int32_t downloadMode, std::span<const std::string> announceList,
                                std::span<const std::string> allowedAddresses) {
    if (downloadMode != kCookieAuthorisedMode) return {};
    // Each address is tested alone, as a span of one, so that the message can name the first
    // refused one. An empty list passes.
    for (const std::string& announce : announceList) {
        if (!AreTrackersAllowed(std::span(&announce, 1), allowedAddresses))
            return {kStartErrorNotAccepted, "The download description names the tracker \"" + announce +
                                                "\", which is not allowed for this download.\n"};
    }
    return {};
}

}  // namespace Quillmar::App
