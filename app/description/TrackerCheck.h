#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quillmar::App {

// Download mode 1: a download authorised by the cookie.
inline constexpr std::int32_t kCookieAuthorisedMode = 1;

// Start error numbers of the description sources.
inline constexpr int kStartErrorNoDescription = 1;
inline constexpr int kStartErrorNotAccepted = 7;

// A start answer: 0 or a start error number, with the line to log for an error.
struct StartCheck {
    int error = 0;
    std::string logText;
};

// "http://" + host + ":3724" + "/announce".
std::string ServiceTrackerAddress(std::string_view host);
std::vector<std::string> ServiceTrackerAddresses(std::span<const std::string> hosts);

// Every announce address equals one of the allowed addresses, ignoring
// letter case; an empty announce list is allowed.
bool AreTrackersAllowed(std::span<const std::string> announceList, std::span<const std::string> allowedAddresses);

// In download mode 1 a description whose trackers are not all allowed is not
// accepted (start error 7); other modes accept every description.
StartCheck CheckTrackersForMode(std::int32_t downloadMode, std::span<const std::string> announceList,
                                std::span<const std::string> allowedAddresses);

}  // namespace Quillmar::App
