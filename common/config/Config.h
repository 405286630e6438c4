#pragma once

#include "common/config/RateProfile.h"
#include "common/config/ServerSettings.h"
#include "common/config/SessionSetting.h"
#include "common/config/SettingsReader.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>

namespace Quillmar::App {

// Option name -> text, for the options given on the command line.
using OptionMap = std::map<std::string, std::string, std::less<>>;

// The rule that picks the "BackgroundDownloader" throttle profile: background
// mode while the user is active and full-speed background download is off.
bool SelectsBackgroundProfile(bool backgroundMode, bool userIdle, bool fullSpeedBackground);

// Run-mode answers owned by the application controller. The configuration asks
// them anew on every session-setting question.
class RunModeQueries {
public:
    virtual ~RunModeQueries() = default;
    virtual bool IsBackgroundMode() const = 0;
    virtual bool UseBackgroundProfile() const = 0;
};

// The configuration of the process: built-in defaults, then the command line,
// the server-side settings and the registry. Written on the main thread during
// start-up; afterwards read by every subsystem without a lock.
class Config final : public SettingsReader {
public:
    // Longest command-line argument accepted, in bytes.
    static constexpr std::size_t kMaxArgumentBytes = 1023;
    // Longest absolute save directory accepted, in bytes.
    static constexpr std::size_t kMaxPathBytes = 259;

    // The save directory starts as the working directory; peer-to-peer starts
    // as the registry says ("Disable Peer-to-Peer").
    explicit Config(bool peerToPeerEnabled = true);
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // The one process-wide instance. Start-up makes it with Create (before any
    // other thread runs) and shutdown removes it with Destroy once every worker
    // has ended. Instance creates it with built-in defaults when start-up has
    // not; Create returns the existing instance unchanged when there is one.
    static Config& Instance();
    static Config& Create(bool peerToPeerEnabled);
    static void Destroy();

    // Applies the command-line options and the pass-through arguments. Returns
    // an error text for a value that is refused (that option keeps its value,
    // the others still apply); empty on success.
    std::string ApplyOptions(const OptionMap& options, std::span<const std::string> passThrough);

    // Session-setting answers. Each returns false when it does not answer the
    // id; the engine then keeps its own value.
    bool GetBoolSetting(SessionSettingId id, bool& value) const override;
    bool GetIntSetting(SessionSettingId id, std::int32_t& value) const override;
    bool GetStringSetting(SessionSettingId id, std::string& value) const override;
    std::pair<std::int32_t, std::int32_t> GetListenPortRange() const override;
    bool IsP2PEnabled() const override { return EnableP2P.load(); }
    StatisticsSettings GetStatisticsSettings() const override;

    bool IsSeedingRequested() const;
    bool UseFullFileCheck() const;
    // The throttle profile that applies now.
    const RateProfile& ActiveRateProfile() const;
    RateProfile& Profile(RateProfileIndex index) { return rateProfiles[static_cast<std::size_t>(index)]; }
    const RateProfile& Profile(RateProfileIndex index) const { return rateProfiles[static_cast<std::size_t>(index)]; }
    // Puts the background profile's download limits and connections back to
    // their defaults; its upload limits stay.
    void ResetBackgroundProfile();

    // The server-side settings: ports, statistics, session settings, the
    // statistics host and the three rate profiles (the background profile is
    // reset first). Absent keys keep their values; numbers are held to sane
    // ranges (ports 1..65535, percentages 0..100, counts and limits >= 0).
    void ApplyServerSettings(const ServerSettingsMap& settings);
    void ApplyProfileSettings(RateProfileIndex index, const ServerSettingsMap& settings);
    void ApplyBackgroundProfile(const ServerSettingsMap& settings);
    void ApplyForegroundProfile(const ServerSettingsMap& settings);
    void ApplyFastProfile(const ServerSettingsMap& settings);

    // The controller registers its run-mode answers during start-up, before the
    // download thread starts; it outlives the configuration. Without them,
    // background mode is the "background" flag, with the user active and
    // full-speed background download off.
    void SetRunModeQueries(const RunModeQueries* queries) { runModeQueries_ = queries; }
    const RunModeQueries* GetRunModeQueries() const { return runModeQueries_; }

    std::int32_t listenPortMin = 6881;
    std::int32_t listenPortMax = 6999;
    std::string directDownloadURL;
    bool allowincoming = true;
    bool checkhashes = true;
    std::int32_t choosepath = -1;  // -1: not given
    // Rewritten by the controller's background-mode test, also from the
    // download thread, hence atomic.
    std::atomic<bool> background{false};
    bool launchedfromlauncher = false;
    bool autothrottle = true;
    std::string bgseed;
    std::int32_t autolaunch = -2;  // -2: not given
    bool spew = false;
    std::string tracker;
    bool trackerless = false;
    bool noqmarseeds = false;
    bool onlyqmarseeds = false;
    bool noqmarpeers = false;
    bool onlyqmarpeers = false;
    bool noseeds = false;
    bool nohttp = false;
    // Changed by the preferences dialog while the download thread reads it.
    std::atomic<bool> EnableP2P{true};
    bool log = false;
    std::string logFolder;
    bool piecestorage = false;
    std::int32_t hiddenProcessing = 0;
    std::int32_t hiddenPort = 9112;
    bool closewhendiskfull = false;
    bool usemetafile = true;
    bool scratch = false;
    bool rescanifbadpiece = false;
    bool memcached = false;
    bool throttleforeground = false;
    std::string mcconfpath;
    std::string responsefile;
    std::string priorityfile;
    std::string locale;
    std::string url;
    std::string saveDirectory;
    std::string launchtarget;
    std::string cookiefile;
    std::string cookieName;
    std::string cookieData;  // a secret: never logged
    std::string passThroughText;
    bool streaming = false;
    bool seed = false;
    bool flood = false;
    std::string idleopt;
    std::int32_t maxallowwhenslow = 20;
    bool dontusetracker = false;
    bool dontusebonjour = false;
    bool mtui = false;
    bool noskin = false;
    std::string downloadlabel;
    bool usenewthreshold = true;
    bool uponly = false;
    bool downloadall = false;
    bool agentmode = false;
    std::int32_t agentport = 1119;
    std::int32_t agenttaskid = -1;
    bool agentshowui = false;
    std::array<RateProfile, kRateProfileCount> rateProfiles = kDefaultRateProfiles;
    std::string logging_host;
    std::int32_t logging_interval = 10;
    std::int32_t logging_submit_interval = 360;
    std::int32_t logging_percentage = 10;
    bool fullfilecheck = false;
    bool EnablePex = true;
    bool EnableOutgoingTCP = true;
    bool EnableOutgoingUDP = true;
    bool EnableIncomingTCP = true;
    bool EnableIncomingUDP = true;
    std::int32_t URLSeedWaitRetry = 5;
    std::int32_t MaxPeerListSize = 300;
    std::int32_t MaxPausedPeerListSize = 300;
    std::int32_t MaxPexPeers = 10;
    std::int32_t ConnectionSpeed = 4;
    std::int32_t NumActiveWebSeeds = 5;
    std::int32_t NumTestingWebSeeds = 2;

private:
    bool IsBackgroundMode() const;
    bool UseBackgroundProfile() const;

    const RunModeQueries* runModeQueries_ = nullptr;
};

}  // namespace Quillmar::App
