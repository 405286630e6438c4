/*
 * Holds the one process-wide configuration and answers which run mode and throttle profile apply
 * at the moment. Create or Instance makes the object on first use and Destroy frees it, after
 * which references obtained earlier dangle. The mode questions go to the registered RunModeQueries
 * when there is one and otherwise to the background flag. ActiveRateProfile and UseFullFileCheck
 * build on those answers, so their results can change between two calls.
 */
#include "common/config/Config.h"

#include <filesystem>
#include <memory>
#include <system_error>

namespace Quillmar::App {
namespace {

std::unique_ptr<Config> g_instance;

std::string WorkingDirectory() {
    // The error_code overload keeps a failed lookup from throwing out of the constructor;
    // saveDirectory then starts empty.
    std::error_code error;
    std::filesystem::path directory = std::filesystem::current_path(error);
    return error ? std::string() : directory.string();
}

}  // namespace

bool SelectsBackgroundProfile(bool backgroundMode, bool userIdle, bool fullSpeedBackground) {
    return backgroundMode && !userIdle && !fullSpeedBackground;
}

Config::Config(bool peerToPeerEnabled) : EnableP2P(peerToPeerEnabled) { saveDirectory = WorkingDirectory(); }

Config& Config::Instance() {
    if (!g_instance) g_instance = std::make_unique<Config>();
    return *g_instance;
}

Config& Config::Create(bool peerToPeerEnabled) {
    if (!g_instance) g_instance = std::make_unique<Config>(peerToPeerEnabled);
    return *g_instance;
}

void Config::Destroy() { g_instance.reset(); }

const SettingsReader& ProcessSettings() { return Config::Instance(); }

StatisticsSettings Config::GetStatisticsSettings() const {
    return {logging_host, logging_interval, logging_submit_interval, logging_percentage};
}

bool Config::IsSeedingRequested() const { return seed || flood || piecestorage; }

bool Config::IsBackgroundMode() const {
    return runModeQueries_ ? runModeQueries_->IsBackgroundMode() : background.load();
}

bool Config::UseBackgroundProfile() const {
    if (runModeQueries_) return runModeQueries_->UseBackgroundProfile();
    // With both other arguments false, the rule comes down to the background flag itself.
    return SelectsBackgroundProfile(background.load(), false, false);
}

// Background mode skips the full check unless fullfilecheck asks for it.
bool Config::UseFullFileCheck() const { return fullfilecheck || !IsBackgroundMode(); }

const RateProfile& Config::ActiveRateProfile() const {
    return Profile(UseBackgroundProfile() ? RateProfileIndex::BackgroundDownloader : RateProfileIndex::Downloader);
}

void Config::ResetBackgroundProfile() {
    const RateProfile& defaults =
        kDefaultRateProfiles[static_cast<std::size_t>(RateProfileIndex::BackgroundDownloader)];
    RateProfile& profile = Profile(RateProfileIndex::BackgroundDownloader);
    profile.localDownloadRateLimit = defaults.localDownloadRateLimit;
    profile.downloadRateLimit = defaults.downloadRateLimit;
    profile.connectionsLimit = defaults.connectionsLimit;
}

}  // namespace Quillmar::App
