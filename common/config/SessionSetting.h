#pragma once

#include <optional>
#include <string_view>

namespace Quillmar::App {

// Session settings the download engine asks the configuration for. The names
// double as the "[RasterbarConfig]" keys of the server-side settings.
enum class SessionSettingId : int {
    EnableOutgoingTCP = 0,
    EnableOutgoingUDP = 1,
    EnableIncomingTCP = 2,
    EnableIncomingUDP = 3,
    StrictEndGameMode = 4,
    URLSeedWaitRetry = 5,
    UserAgent = 6,
    ConnectionsLimit = 7,
    ConnectionSpeed = 8,
    MaxPeerListSize = 9,
    MaxPausedPeerListSize = 10,
    MaxPexPeers = 11,
    EnablePex = 12,
    EnableFullFileCheck = 13,
    DownloadRateLimit = 14,
    LocalDownloadRateLimit = 15,
    UploadRateLimit = 16,
    LocalUploadRateLimit = 17,
    ListenPortMin = 18,
    ListenPortMax = 19,
    EnableP2P = 20,
    NumActiveWebSeeds = 21,
    NumTestingWebSeeds = 22,
};

inline constexpr int kSessionSettingCount = 23;

// The name of an id; empty for a value outside 0..22.
std::string_view GetSessionSettingName(SessionSettingId id);

// The id of a name (exact, case-sensitive match); nothing for an unknown name.
std::optional<SessionSettingId> FindSessionSettingId(std::string_view name);

}  // namespace Quillmar::App
