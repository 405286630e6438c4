#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace Quillmar::App {

// Transfer limits of one throttle profile; rates are bytes per second, 0 = unlimited.
struct RateProfile {
    int localDownloadRateLimit = 0;
    int downloadRateLimit = 0;
    int localUploadRateLimit = 0;
    int uploadRateLimit = 0;
    int connectionsLimit = 50;

    bool operator==(const RateProfile&) const = default;
};

enum class RateProfileIndex : std::size_t { Downloader = 0, BackgroundDownloader = 1, DownloaderFast = 2 };

inline constexpr std::size_t kRateProfileCount = 3;

// Section names of the profiles in the server-side settings, by index.
inline constexpr std::array<std::string_view, kRateProfileCount> kRateProfileNames = {
    "Downloader", "BackgroundDownloader", "DownloaderFast"};

inline constexpr std::array<RateProfile, kRateProfileCount> kDefaultRateProfiles = {{
    {0, 0, 0, 0, 50},
    {20000, 20000, 0, 0, 50},
    {0, 0, 0, 0, 50},
}};

}  // namespace Quillmar::App
