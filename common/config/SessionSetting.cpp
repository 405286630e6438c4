/*
 * Maps session-setting ids to their names and back through one table, where an id's number is its
 * position.
 */
#include "common/config/SessionSetting.h"

#include <array>

namespace Quillmar::App {
namespace {

// The order must follow the numbering of SessionSettingId; a name out of place would give wrong
// answers in both directions.
constexpr std::array<std::string_view, kSessionSettingCount> kNames = {
    "EnableOutgoingTCP",
    "EnableOutgoingUDP",
    "EnableIncomingTCP",
    "EnableIncomingUDP",
    "StrictEndGameMode",
    "URLSeedWaitRetry",
    "UserAgent",
    "ConnectionsLimit",
    "ConnectionSpeed",
    "MaxPeerListSize",
    "MaxPausedPeerListSize",
    "MaxPexPeers",
    "EnablePex",
    "EnableFullFileCheck",
    "DownloadRateLimit",
    "LocalDownloadRateLimit",
    "UploadRateLimit",
    "LocalUploadRateLimit",
    "ListenPortMin",
    "ListenPortMax",
    "EnableP2P",
    "NumActiveWebSeeds",
    "NumTestingWebSeeds",
};

}  // namespace

std::string_view GetSessionSettingName(SessionSettingId id) {
    const int index = static_cast<int>(id);
    // An id outside the table gives an empty view, so the array is not read out of bounds.
    if (index < 0 || index >= kSessionSettingCount) return {};
    return kNames[static_cast<std::size_t>(index)];
}

std::optional<SessionSettingId> FindSessionSettingId(std::string_view name) {
    for (int index = 0; index < kSessionSettingCount; ++index) {
        // The match is exact, upper and lower case included.
        if (kNames[static_cast<std::size_t>(index)] == name) return static_cast<SessionSettingId>(index);
    }
    return std::nullopt;
}

}  // namespace Quillmar::App
