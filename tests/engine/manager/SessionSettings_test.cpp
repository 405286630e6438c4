/*
 * Follows the configuration on its way into libtorrent. BuildSessionSettings turns a Config, or
 * any other SettingAnswers, into a settings pack plus values that have no field there, and
 * ApplySessionSettings spreads these over the session, its local peer class and the engine's own
 * settings. The tests use distinct numbers to expose swapped fields, and a sparse set of answers
 * to show which defaults remain. The rest covers the settings a session starts with, the listen
 * ports and the alert mask, without which the loop would miss alerts it handles.
 */
#include "engine/manager/SessionSettings.h"

#include "common/config/Config.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/peer_class.hpp>

#include <gtest/gtest.h>

#include <map>

namespace lt = libtorrent;
using Quillmar::App::Config;
using Quillmar::App::RateProfileIndex;
using Quillmar::App::SessionSettingId;

namespace {

// Stands in for the application's run mode with two fixed answers. They are independent of each
// other, so a test can combine background mode with either rate profile.
class RunMode final : public Quillmar::App::RunModeQueries {
public:
    RunMode(bool background, bool backgroundProfile) : background_(background), profile_(backgroundProfile) {}
    bool IsBackgroundMode() const override { return background_; }
    bool UseBackgroundProfile() const override { return profile_; }

private:
    bool background_;
    bool profile_;
};

// A configuration whose every answer differs from the library's defaults and
// from the other profile's.
void FillDistinctValues(Config& config) {
    config.EnableOutgoingTCP = false;
    config.EnableOutgoingUDP = false;
    config.EnableIncomingTCP = true;
    config.EnableIncomingUDP = false;
    config.URLSeedWaitRetry = 17;
    config.ConnectionSpeed = 9;
    config.MaxPeerListSize = 123;
    config.MaxPausedPeerListSize = 45;
    config.MaxPexPeers = 7;
    config.NumActiveWebSeeds = 3;
    config.NumTestingWebSeeds = 4;
    // With peer-to-peer off, the pack must carry a connection speed of 0 although 9 is configured
    // above. The tests check both numbers.
    config.EnableP2P = false;
    // The values are, in order, the local download, download, local upload and upload limits and
    // the connections limit. Each differs from its neighbours, so a mix-up of local and global or
    // of download and upload shows in the checks.
    config.Profile(RateProfileIndex::Downloader) = {1101, 1102, 1103, 1104, 61};
    config.Profile(RateProfileIndex::BackgroundDownloader) = {2201, 2202, 2203, 2204, 72};
}

// One run mode with the rate profile and the file check setting expected from it.
struct ProfileCase {
    const char* name;
    bool background;
    bool backgroundProfile;
    Quillmar::App::RateProfile profile;
    bool fullFileCheck;
};

TEST(BuildSessionSettings, MapsEveryAnsweredIdOntoItsField) {
    // The two answers act separately: the second alone picks the rate profile, while background
    // mode alone turns the full file check off. The middle row shows this, with the foreground's
    // rates but no full check.
    const ProfileCase profiles[] = {
        {"foreground", false, false, {1101, 1102, 1103, 1104, 61}, true},
        {"background, user idle", true, false, {1101, 1102, 1103, 1104, 61}, false},
        {"background, user active", true, true, {2201, 2202, 2203, 2204, 72}, false},
    };
    for (const ProfileCase& p : profiles) {
        SCOPED_TRACE(p.name);
        Config config;
        FillDistinctValues(config);
        // Handed over by address, so it has to stay alive until the settings are built.
        const RunMode runMode(p.background, p.backgroundProfile);
        config.SetRunModeQueries(&runMode);

        const Engine::SessionSettings built = Engine::BuildSessionSettings(config);
        const lt::settings_pack& pack = built.pack;

        struct BoolField {
            SessionSettingId id;
            int field;
            bool expected;
        };
        const BoolField bools[] = {
            {SessionSettingId::EnableOutgoingTCP, lt::settings_pack::enable_outgoing_tcp, false},
            {SessionSettingId::EnableOutgoingUDP, lt::settings_pack::enable_outgoing_utp, false},
            {SessionSettingId::EnableIncomingTCP, lt::settings_pack::enable_incoming_tcp, true},
            {SessionSettingId::EnableIncomingUDP, lt::settings_pack::enable_incoming_utp, false},
        };
        for (const BoolField& f : bools) {
            // Presence is checked before the value, because reading an unset field gives a value
            // rather than an error, and an expected false could then pass by accident.
            ASSERT_TRUE(pack.has_val(f.field)) << static_cast<int>(f.id);
            EXPECT_EQ(pack.get_bool(f.field), f.expected) << static_cast<int>(f.id);
        }

        struct IntField {
            SessionSettingId id;
            int field;
            int expected;
        };
        // Limits that depend on the profile come from the case; the others are the same in all
        // three runs.
        const IntField ints[] = {
            {SessionSettingId::URLSeedWaitRetry, lt::settings_pack::urlseed_wait_retry, 17},
            {SessionSettingId::ConnectionsLimit, lt::settings_pack::connections_limit, p.profile.connectionsLimit},
            // Peer-to-peer is off: no outgoing connection attempts.
            {SessionSettingId::ConnectionSpeed, lt::settings_pack::connection_speed, 0},
            {SessionSettingId::MaxPeerListSize, lt::settings_pack::max_peerlist_size, 123},
            {SessionSettingId::MaxPausedPeerListSize, lt::settings_pack::max_paused_peerlist_size, 45},
            {SessionSettingId::MaxPexPeers, lt::settings_pack::max_pex_peers, 7},
            {SessionSettingId::DownloadRateLimit, lt::settings_pack::download_rate_limit, p.profile.downloadRateLimit},
            {SessionSettingId::UploadRateLimit, lt::settings_pack::upload_rate_limit, p.profile.uploadRateLimit},
        };
        for (const IntField& f : ints) {
            ASSERT_TRUE(pack.has_val(f.field)) << static_cast<int>(f.id);
            EXPECT_EQ(pack.get_int(f.field), f.expected) << static_cast<int>(f.id);
        }

        EXPECT_EQ(pack.get_str(lt::settings_pack::user_agent), "QuillmarDownloader/3.0.0.1652");
        // The local limits are kept beside the pack because they belong to the local peer class,
        // not to a session field.
        EXPECT_EQ(built.localDownloadRateLimit, p.profile.localDownloadRateLimit);
        EXPECT_EQ(built.localUploadRateLimit, p.profile.localUploadRateLimit);
        EXPECT_EQ(built.enableFullFileCheck, p.fullFileCheck);
        EXPECT_FALSE(built.enableP2P);
        // The configured speed survives next to the 0 in the pack. P2PSettings needs it to restore
        // 9 when peer-to-peer is switched on later; from the pack alone the number would be lost.
        EXPECT_EQ(built.connectionSpeed, 9);
        EXPECT_EQ(Engine::P2PSettings(true, built.connectionSpeed).get_int(lt::settings_pack::connection_speed), 9);
        EXPECT_EQ(Engine::P2PSettings(false, built.connectionSpeed).get_int(lt::settings_pack::connection_speed), 0);
        EXPECT_EQ(built.numActiveWebSeeds, 3);
        EXPECT_EQ(built.numTestingWebSeeds, 4);

        // Fixed by the engine, whatever the configuration answers.
        EXPECT_TRUE(pack.get_bool(lt::settings_pack::strict_end_game_mode));
        EXPECT_EQ(pack.get_int(lt::settings_pack::mixed_mode_algorithm), lt::settings_pack::prefer_tcp);
        // The listen port range and peer exchange are not session fields.
        EXPECT_FALSE(pack.has_val(lt::settings_pack::listen_interfaces));
    }
}

// Answers only what its table holds.
class PartialAnswers final : public Engine::SettingAnswers {
public:
    // An id missing from its map counts as unanswered, which differs from an answer of false or 0.
    std::map<SessionSettingId, bool> bools;
    std::map<SessionSettingId, int> ints;

    bool GetBool(SessionSettingId id, bool& value) const override { return Find(bools, id, value); }
    bool GetInt(SessionSettingId id, std::int32_t& value) const override { return Find(ints, id, value); }
    // No string is ever answered, so the user agent must fall back to kBaseUserAgent.
    bool GetString(SessionSettingId, std::string&) const override { return false; }

private:
    template <class Map, class Value>
    static bool Find(const Map& map, SessionSettingId id, Value& value) {
        const auto it = map.find(id);
        // Leaves value untouched on a miss, so whatever default the caller put there stays in
        // force.
        if (it == map.end()) return false;
        value = it->second;
        return true;
    }
};

TEST(BuildSessionSettings, UnansweredIdsKeepTheDefaults) {
    PartialAnswers answers;
    // The single answer proves that answers are read at all; otherwise a builder that ignored them
    // would pass. EnableP2P is unanswered, and the speed must then go through as 3 instead of
    // being forced to 0.
    answers.ints[SessionSettingId::ConnectionSpeed] = 3;
    const Engine::SessionSettings built = Engine::BuildSessionSettings(answers);
    const lt::settings_pack defaults = lt::default_settings();

    EXPECT_EQ(built.pack.get_int(lt::settings_pack::connection_speed), 3);
    // Compared with the library's own defaults rather than with fixed numbers, so the test still
    // holds if a libtorrent release changes them.
    for (int field : {lt::settings_pack::urlseed_wait_retry, lt::settings_pack::connections_limit,
                      lt::settings_pack::max_peerlist_size, lt::settings_pack::max_paused_peerlist_size,
                      lt::settings_pack::max_pex_peers, lt::settings_pack::download_rate_limit,
                      lt::settings_pack::upload_rate_limit})
        EXPECT_EQ(built.pack.get_int(field), defaults.get_int(field)) << lt::name_for_setting(field);
    for (int field : {lt::settings_pack::enable_outgoing_tcp, lt::settings_pack::enable_outgoing_utp,
                      lt::settings_pack::enable_incoming_tcp, lt::settings_pack::enable_incoming_utp})
        EXPECT_EQ(built.pack.get_bool(field), defaults.get_bool(field)) << lt::name_for_setting(field);
    EXPECT_EQ(built.pack.get_str(lt::settings_pack::user_agent), Engine::kBaseUserAgent);

    // A default-constructed object supplies the expected flags, so the test needs no copy of their
    // values.
    const Engine::SessionSettings own;
    EXPECT_EQ(built.localDownloadRateLimit, 0);
    EXPECT_EQ(built.localUploadRateLimit, 0);
    EXPECT_EQ(built.enableFullFileCheck, own.enableFullFileCheck);
    EXPECT_EQ(built.enableP2P, own.enableP2P);
    EXPECT_EQ(built.numActiveWebSeeds, 5);
    EXPECT_EQ(built.numTestingWebSeeds, 2);
}

// Switches off port mapping and local discovery, so that a test session does not send requests to
// the router or the local network.
lt::session MakeQuietSession() {
    Engine::SessionNetworkOptions network;
    network.portMapping = false;
    network.localDiscovery = false;
    return lt::session(lt::session_params(Engine::InitialSessionSettings(network)));
}

// Runs the whole path from configuration to live session and reads the results back from the
// session. No run mode is set, and the foreground values are expected.
TEST(ApplySessionSettings, ReachesSessionLocalPeerClassAndEngineSettings) {
    Config config;
    FillDistinctValues(config);
    lt::session session = MakeQuietSession();
    Engine::EngineSettings engine;

    Engine::ApplySessionSettings(session, Engine::BuildSessionSettings(config), engine);

    const lt::settings_pack applied = session.get_settings();
    EXPECT_EQ(applied.get_int(lt::settings_pack::download_rate_limit), 1102);
    EXPECT_EQ(applied.get_int(lt::settings_pack::connections_limit), 61);
    EXPECT_EQ(applied.get_str(lt::settings_pack::user_agent), "QuillmarDownloader/3.0.0.1652");
    // Peers on the local network have limits of their own in this class: 1101 and 1103 here,
    // against the session's download limit of 1102. Limits written to the wrong place would show
    // up as exchanged numbers.
    const lt::peer_class_info local = session.get_peer_class(lt::session::local_peer_class_id);
    EXPECT_EQ(local.download_limit, 1101);
    EXPECT_EQ(local.upload_limit, 1103);
    EXPECT_TRUE(engine.enableFullFileCheck);
    EXPECT_FALSE(engine.enableP2P);
    EXPECT_EQ(engine.numActiveWebSeeds, 3);
    EXPECT_EQ(engine.numTestingWebSeeds, 4);
    // Fields the configuration does not set keep their values.
    EXPECT_EQ(engine.webSeedDownloadLimit, 0);
    // Applying settings must update the engine's object field by field; replacing it as a whole
    // would lose values set elsewhere.
    EXPECT_EQ(engine.webSeedTestInterval, 10);
}

TEST(InitialSessionSettings, FingerprintNoDhtNoListening) {
    const std::string fingerprint = Engine::ClientFingerprint();
    // The size is asserted first because the lines below cut out and read characters. The one at
    // index 6 is left unchecked.
    ASSERT_EQ(fingerprint.size(), 8u);
    EXPECT_EQ(fingerprint.substr(0, 6), "-XQ300");
    EXPECT_EQ(fingerprint.back(), '-');

    // Runs once with the options of a normal network and once with those for loopback, where
    // several peers share one address and must all be accepted.
    for (bool onLoopback : {false, true}) {
        Engine::SessionNetworkOptions network;
        network.portMapping = network.localDiscovery = !onLoopback;
        network.multipleConnectionsPerIp = onLoopback;
        const lt::settings_pack pack = Engine::InitialSessionSettings(network);
        EXPECT_EQ(pack.get_str(lt::settings_pack::peer_fingerprint), fingerprint);
        EXPECT_EQ(pack.get_str(lt::settings_pack::listen_interfaces), "");
        EXPECT_FALSE(pack.get_bool(lt::settings_pack::enable_dht));
        EXPECT_FALSE(pack.get_bool(lt::settings_pack::close_redundant_connections));
        // A new session reports errors only; the wider mask is LoopAlertCategories, tested below.
        // The setting is an int, so the category bits are cast through an unsigned type.
        EXPECT_EQ(pack.get_int(lt::settings_pack::alert_mask),
                  static_cast<int>(static_cast<std::uint32_t>(lt::alert_category::error)));
        // The port mapping option governs both UPnP and NAT-PMP, while local discovery has a field
        // of its own.
        EXPECT_EQ(pack.get_bool(lt::settings_pack::enable_upnp), !onLoopback);
        EXPECT_EQ(pack.get_bool(lt::settings_pack::enable_natpmp), !onLoopback);
        EXPECT_EQ(pack.get_bool(lt::settings_pack::enable_lsd), !onLoopback);
        EXPECT_EQ(pack.get_bool(lt::settings_pack::allow_multiple_connections_per_ip), onLoopback);
    }
}

TEST(ListenSettings, FirstPortOnEveryAddressAndRetriesUpToTheRangeEnd) {
    struct Case {
        std::vector<std::string> addresses;
        std::pair<int, int> range;
        const char* interfaces;
        int retries;
    };
    // The first port goes on each address and the retries are the end less the start: 6999 - 6881
    // = 118 further ports to try. A single port leaves none, and a reversed range such as 7000 to
    // 6000 must give 0 rather than -1000.
    const Case cases[] = {
        {{"0.0.0.0", "[::]"}, {6881, 6999}, "0.0.0.0:6881,[::]:6881", 118},
        {{"127.0.0.1"}, {40000, 40000}, "127.0.0.1:40000", 0},
        {{"127.0.0.1"}, {7000, 6000}, "127.0.0.1:7000", 0},
    };
    for (const Case& c : cases) {
        const lt::settings_pack pack = Engine::ListenSettings(c.addresses, c.range);
        EXPECT_EQ(pack.get_str(lt::settings_pack::listen_interfaces), c.interfaces);
        EXPECT_EQ(pack.get_int(lt::settings_pack::max_retry_port_bind), c.retries);
    }
}

TEST(LoopAlertCategories, LetEveryHandledAlertThrough) {
    // libtorrent does not post an alert whose category is outside the mask, so the loop's handler
    // for it would silently never run. An alert newly handled by the loop needs a row here.
    const struct {
        const char* name;
        lt::alert_category_t category;
    } alerts[] = {
        {"state_changed", lt::state_changed_alert::static_category},
        {"tracker_error", lt::tracker_error_alert::static_category},
        {"tracker_warning", lt::tracker_warning_alert::static_category},
        {"tracker_reply", lt::tracker_reply_alert::static_category},
        {"torrent_finished", lt::torrent_finished_alert::static_category},
        {"piece_finished", lt::piece_finished_alert::static_category},
        {"url_seed", lt::url_seed_alert::static_category},
        {"file_error", lt::file_error_alert::static_category},
        {"external_ip", lt::external_ip_alert::static_category},
        {"listen_failed", lt::listen_failed_alert::static_category},
        {"portmap_error", lt::portmap_error_alert::static_category},
    };
    // One shared bit is enough, since an alert may belong to several categories and is posted if
    // any of them is enabled.
    for (const auto& alert : alerts) EXPECT_TRUE(alert.category & Engine::LoopAlertCategories()) << alert.name;
}

}  // namespace
