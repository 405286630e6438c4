#include "engine/manager/SessionSettings.h"

#include <libtorrent/fingerprint.hpp>
#include <libtorrent/peer_class.hpp>

#include <algorithm>

namespace lt = libtorrent;
using Quillmar::App::SessionSettingId;
using Quillmar::App::SettingsReader;

namespace Engine {
namespace {

struct FieldMapping {
    SessionSettingId id;
    int field;
};

constexpr FieldMapping kBoolFields[] = {
    {SessionSettingId::EnableOutgoingTCP, lt::settings_pack::enable_outgoing_tcp},
    {SessionSettingId::EnableOutgoingUDP, lt::settings_pack::enable_outgoing_utp},
    {SessionSettingId::EnableIncomingTCP, lt::settings_pack::enable_incoming_tcp},
    {SessionSettingId::EnableIncomingUDP, lt::settings_pack::enable_incoming_utp},
};

constexpr FieldMapping kIntFields[] = {
    {SessionSettingId::URLSeedWaitRetry, lt::settings_pack::urlseed_wait_retry},
    {SessionSettingId::ConnectionsLimit, lt::settings_pack::connections_limit},
    {SessionSettingId::ConnectionSpeed, lt::settings_pack::connection_speed},
    {SessionSettingId::MaxPeerListSize, lt::settings_pack::max_peerlist_size},
    {SessionSettingId::MaxPausedPeerListSize, lt::settings_pack::max_paused_peerlist_size},
    {SessionSettingId::MaxPexPeers, lt::settings_pack::max_pex_peers},
    {SessionSettingId::DownloadRateLimit, lt::settings_pack::download_rate_limit},
    {SessionSettingId::UploadRateLimit, lt::settings_pack::upload_rate_limit},
};

bool BoolAnswer(const SettingAnswers& answers, SessionSettingId id, bool fallback) {
    bool value = fallback;
    return answers.GetBool(id, value) ? value : fallback;
}

int IntAnswer(const SettingAnswers& answers, SessionSettingId id, int fallback) {
    std::int32_t value = fallback;
    return answers.GetInt(id, value) ? value : fallback;
}

class ConfigAnswers final : public SettingAnswers {
public:
    explicit ConfigAnswers(const SettingsReader& config) : config_(config) {}
    bool GetBool(SessionSettingId id, bool& value) const override { return config_.GetBoolSetting(id, value); }
    bool GetInt(SessionSettingId id, std::int32_t& value) const override { return config_.GetIntSetting(id, value); }
    bool GetString(SessionSettingId id, std::string& value) const override {
        return config_.GetStringSetting(id, value);
    }

private:
    const SettingsReader& config_;
};

}  // namespace

SessionSettings BuildSessionSettings(const SettingsReader& config) {
    return BuildSessionSettings(ConfigAnswers(config));
}

SessionSettings BuildSessionSettings(const SettingAnswers& config) {
    const lt::settings_pack defaults = lt::default_settings();
    SessionSettings built;
    lt::settings_pack& pack = built.pack;

    for (const FieldMapping& m : kBoolFields)
        pack.set_bool(m.field, BoolAnswer(config, m.id, defaults.get_bool(m.field)));
    for (const FieldMapping& m : kIntFields) pack.set_int(m.field, IntAnswer(config, m.id, defaults.get_int(m.field)));

    std::string userAgent;
    if (!config.GetString(SessionSettingId::UserAgent, userAgent)) userAgent = kBaseUserAgent;
    pack.set_str(lt::settings_pack::user_agent, userAgent);

    // The priority buckets rely on end-game requests starting only once every
    // wanted piece of the bucket is requested, whatever the configuration says.
    pack.set_bool(lt::settings_pack::strict_end_game_mode, true);
    pack.set_int(lt::settings_pack::mixed_mode_algorithm, lt::settings_pack::prefer_tcp);

    built.localDownloadRateLimit = IntAnswer(config, SessionSettingId::LocalDownloadRateLimit, 0);
    built.localUploadRateLimit = IntAnswer(config, SessionSettingId::LocalUploadRateLimit, 0);

    const EngineSettings ownDefaults;
    built.enableFullFileCheck =
        BoolAnswer(config, SessionSettingId::EnableFullFileCheck, ownDefaults.enableFullFileCheck);
    built.enableP2P = BoolAnswer(config, SessionSettingId::EnableP2P, ownDefaults.enableP2P);
    built.numActiveWebSeeds = IntAnswer(config, SessionSettingId::NumActiveWebSeeds, ownDefaults.numActiveWebSeeds);
    built.numTestingWebSeeds = IntAnswer(config, SessionSettingId::NumTestingWebSeeds, ownDefaults.numTestingWebSeeds);
    built.connectionSpeed = pack.get_int(lt::settings_pack::connection_speed);
    ApplyP2P(pack, built.enableP2P, built.connectionSpeed);
    return built;
}

void ApplyP2P(lt::settings_pack& pack, bool enable, int connectionSpeed) {
    // Besides its rate of connection attempts, the library connects to a
    // number of peers at once when a torrent's first tracker reply comes.
    pack.set_int(lt::settings_pack::connection_speed, enable ? connectionSpeed : 0);
    pack.set_int(lt::settings_pack::torrent_connect_boost,
                 enable ? lt::default_settings().get_int(lt::settings_pack::torrent_connect_boost) : 0);
}

lt::settings_pack P2PSettings(bool enable, int connectionSpeed) {
    lt::settings_pack pack;
    ApplyP2P(pack, enable, connectionSpeed);
    return pack;
}

void ApplySessionSettings(lt::session& session, const SessionSettings& settings, EngineSettings& engineSettings) {
    session.apply_settings(settings.pack);

    lt::peer_class_info local = session.get_peer_class(lt::session::local_peer_class_id);
    local.download_limit = settings.localDownloadRateLimit;
    local.upload_limit = settings.localUploadRateLimit;
    session.set_peer_class(lt::session::local_peer_class_id, local);

    engineSettings.enableFullFileCheck = settings.enableFullFileCheck;
    engineSettings.enableP2P = settings.enableP2P;
    engineSettings.numActiveWebSeeds = settings.numActiveWebSeeds;
    engineSettings.numTestingWebSeeds = settings.numTestingWebSeeds;
}

std::string ClientFingerprint() { return lt::generate_fingerprint("XQ", 3, 0, 0, 1652); }

lt::settings_pack InitialSessionSettings(const SessionNetworkOptions& network) {
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::peer_fingerprint, ClientFingerprint());
    pack.set_int(lt::settings_pack::alert_mask,
                 static_cast<int>(static_cast<std::uint32_t>(lt::alert_category::error)));
    pack.set_str(lt::settings_pack::listen_interfaces, "");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_upnp, network.portMapping);
    pack.set_bool(lt::settings_pack::enable_natpmp, network.portMapping);
    pack.set_bool(lt::settings_pack::enable_lsd, network.localDiscovery);
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, network.multipleConnectionsPerIp);
    // Seeds must not be dropped while a priority bucket is being finished.
    pack.set_bool(lt::settings_pack::close_redundant_connections, false);
    // A peer whose connection failed or dropped (a restart finds it still
    // holding the dead one) is tried again within seconds, not a minute.
    pack.set_int(lt::settings_pack::min_reconnect_time, kReconnectSeconds);
    // Receive buffers stop at this size instead of growing to the kernel's
    // maximum: enough for a fast peer, and it bounds the memory per socket.
    pack.set_int(lt::settings_pack::recv_socket_buffer_size, kReceiveBufferBytes);
    // Outgoing connections try uTP first and fall back to TCP when it gets
    // no answer: a peer that takes TCP only is reached after a second, not
    // three.
    pack.set_int(lt::settings_pack::utp_connect_timeout, kUtpConnectTimeoutMilliseconds);
    return pack;
}

lt::settings_pack ListenSettings(const std::vector<std::string>& addresses, std::pair<int, int> portRange) {
    std::string interfaces;
    for (const std::string& address : addresses) {
        if (!interfaces.empty()) interfaces += ',';
        interfaces += address + ':' + std::to_string(portRange.first);
    }
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, interfaces);
    // The library has no port range: it tries the following ports instead.
    pack.set_int(lt::settings_pack::max_retry_port_bind, std::max(0, portRange.second - portRange.first));
    return pack;
}

lt::alert_category_t LoopAlertCategories() {
    return lt::alert_category::error | lt::alert_category::tracker | lt::alert_category::status |
           lt::alert_category::piece_progress;
}

}  // namespace Engine
