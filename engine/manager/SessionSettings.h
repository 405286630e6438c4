#pragma once
// The session settings built from the configuration's answers, and the fixed
// settings the session is created and started with.

#include "common/config/SettingsReader.h"
#include "engine/manager/EngineSettings.h"
#include "engine/manager/ManagerOptions.h"

#include <libtorrent/alert.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Engine {

// The user agent the built settings start from; the configuration replaces it.
inline constexpr const char* kBaseUserAgent = "libtorrent/0.16.0.0";

// Everything one rebuild of the settings sets. A value the configuration does
// not answer is the library's (or our own field's) default, so a rebuild never
// keeps a stale value of an earlier one.
struct SessionSettings {
    libtorrent::settings_pack pack;
    // Limits of the local-network peer class (bytes per second, 0 = none).
    int localDownloadRateLimit = 0;
    int localUploadRateLimit = 0;
    // The configured connection rate; the pack holds 0 (no outgoing
    // connections) while peer-to-peer is off.
    int connectionSpeed = 0;
    // Our own fields (EngineSettings).
    bool enableFullFileCheck = false;
    bool enableP2P = true;
    int numActiveWebSeeds = 5;
    int numTestingWebSeeds = 2;
};

// The answers the settings are built from; an answer of false means "no
// value" and leaves the default.
class SettingAnswers {
public:
    virtual ~SettingAnswers() = default;
    virtual bool GetBool(Quillmar::App::SessionSettingId id, bool& value) const = 0;
    virtual bool GetInt(Quillmar::App::SessionSettingId id, std::int32_t& value) const = 0;
    virtual bool GetString(Quillmar::App::SessionSettingId id, std::string& value) const = 0;
};

SessionSettings BuildSessionSettings(const SettingAnswers& answers);
// From the configuration's answers (the rate limits of its active profile).
SessionSettings BuildSessionSettings(const Quillmar::App::SettingsReader& config);

// Applies a rebuild: the pack to the session, the local limits to the local
// peer class, our own fields to engineSettings.
void ApplySessionSettings(libtorrent::session& session, const SessionSettings& settings,
                          EngineSettings& engineSettings);

// What the peer-to-peer switch changes in the session: outgoing connection
// attempts at the configured rate, or none.
libtorrent::settings_pack P2PSettings(bool enable, int connectionSpeed);
void ApplyP2P(libtorrent::settings_pack& pack, bool enable, int connectionSpeed);

// The peer-id prefix: client "XQ", version 3.0.0, build 1652.
std::string ClientFingerprint();

// Seconds before a peer is tried again, the receive buffer of each socket,
// and how long a first uTP connection attempt waits for its answer.
inline constexpr int kReconnectSeconds = 2;
inline constexpr int kReceiveBufferBytes = 1 << 20;
inline constexpr int kUtpConnectTimeoutMilliseconds = 1000;

// The settings the session is created with: our fingerprint, error alerts
// only, no DHT, no listening until the download loop starts.
libtorrent::settings_pack InitialSessionSettings(const SessionNetworkOptions& network);

// Listening on the first free port of the range on every listen address.
libtorrent::settings_pack ListenSettings(const std::vector<std::string>& addresses, std::pair<int, int> portRange);

// The alert categories the download loop handles: error, tracker, status and
// piece progress.
libtorrent::alert_category_t LoopAlertCategories();

}  // namespace Engine
