/*
 * Answers the engine's session-setting questions from the configuration's current fields, one
 * function per value type. An id of another type falls through to false with the caller's value
 * untouched. Nothing is cached, so a changed field or run mode shows in the next answer. The
 * listen ports are given as a pair by GetListenPortRange and not by id.
 */
#include "common/config/Config.h"

#include <cstdio>

namespace Quillmar::App {
namespace {

constexpr int kVersionMajor = 3;
constexpr int kVersionMinor = 0;
constexpr int kVersionRevision = 0;
constexpr int kBuildNumber = 1652;

}  // namespace

bool Config::GetBoolSetting(SessionSettingId id, bool& value) const {
    switch (id) {
    case SessionSettingId::EnableOutgoingTCP: value = EnableOutgoingTCP; return true;
    case SessionSettingId::EnableOutgoingUDP: value = EnableOutgoingUDP; return true;
    case SessionSettingId::EnableIncomingTCP: value = EnableIncomingTCP; return true;
    case SessionSettingId::EnableIncomingUDP: value = EnableIncomingUDP; return true;
    // A fixed answer with no field behind it, so neither options nor server settings can change
    // it.
    case SessionSettingId::StrictEndGameMode: value = false; return true;
    case SessionSettingId::EnablePex: value = EnablePex; return true;
    // Computed on each question, because it depends on the run mode as well as on the
    // fullfilecheck field.
    case SessionSettingId::EnableFullFileCheck: value = UseFullFileCheck(); return true;
    case SessionSettingId::EnableP2P: value = EnableP2P.load(); return true;
    default: return false;
    }
}

bool Config::GetIntSetting(SessionSettingId id, std::int32_t& value) const {
    switch (id) {
    case SessionSettingId::URLSeedWaitRetry: value = URLSeedWaitRetry; return true;
    // This and the four rate limits pick the active profile anew each time. If the run mode
    // changes between two questions, the answers come from different profiles.
    case SessionSettingId::ConnectionsLimit: value = ActiveRateProfile().connectionsLimit; return true;
    case SessionSettingId::ConnectionSpeed: value = ConnectionSpeed; return true;
    case SessionSettingId::MaxPeerListSize: value = MaxPeerListSize; return true;
    case SessionSettingId::MaxPausedPeerListSize: value = MaxPausedPeerListSize; return true;
    case SessionSettingId::MaxPexPeers: value = MaxPexPeers; return true;
    case SessionSettingId::DownloadRateLimit: value = ActiveRateProfile().downloadRateLimit; return true;
    case SessionSettingId::LocalDownloadRateLimit: value = ActiveRateProfile().localDownloadRateLimit; return true;
    case SessionSettingId::UploadRateLimit: value = ActiveRateProfile().uploadRateLimit; return true;
    case SessionSettingId::LocalUploadRateLimit: value = ActiveRateProfile().localUploadRateLimit; return true;
    case SessionSettingId::NumActiveWebSeeds: value = NumActiveWebSeeds; return true;
    case SessionSettingId::NumTestingWebSeeds: value = NumTestingWebSeeds; return true;
    default: return false;
    }
}

bool Config::GetStringSetting(SessionSettingId id, std::string& value) const {
    if (id != SessionSettingId::UserAgent) return false;
    char text[64];
    // Gives "QuillmarDownloader/3.0.0.1652"; snprintf would cut a longer text to fit the 64 bytes,
    // terminator included.
    std::snprintf(text, sizeof text, "QuillmarDownloader/%d.%d.%d.%d", kVersionMajor, kVersionMinor, kVersionRevision,
                  kBuildNumber);
    value = text;
    return true;
}

std::pair<std::int32_t, std::int32_t> Config::GetListenPortRange() const { return {listenPortMin, listenPortMax}; }

}  // namespace Quillmar::App
