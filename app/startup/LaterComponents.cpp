#include "app/startup/LaterComponents.h"

#include "app/region/RegionServerAddresses.h"
#include "app/registry/Registry.h"
#include "app/environment/GameId.h"
#include "app/serversettings/ServerSettingsFetch.h"
#include "app/startup/GameWiring.h"
#include "app/startup/Logging.h"
#include "common/config/Config.h"
#include "common/locale/Locales.h"
#include "core/debug/CrashReport.h"

#include <memory>
#include <string>

namespace Quillmar::App {
namespace {

// Built once during start-up and kept until exit.
std::unique_ptr<RegionServerAddresses> regionAddresses;
std::unique_ptr<ServerSettingsFetch> settingsFetch;
ServerSettingsMap serverSettings;

// The host of the server-side settings: "bgseed", else the registry's
// "Background Torrent Server".
std::string SettingsHost(const Config& config) {
    if (!config.bgseed.empty()) return config.bgseed;
    std::string server;
    RegistryReadString(kDownloaderSubkey, kBackgroundTorrentServerValue, server);
    return server;
}

// The locale whose country picks the regional server: an installed game's,
// else the "locale" option, else the environment's. Asking the game's also
// makes the texts follow an installed game from here on.
std::string SettingsLocale(const Config& config) {
    std::string gameLocale = TheGameProbe()->GetGameLocale();
    if (TheGameProbe()->GameId() != kNoGame) return gameLocale;
    const Locale locale =
        config.locale.empty() ? LocaleFromProcessEnvironment() : LocaleFromName(config.locale.c_str());
    return std::string(LocaleName(locale));
}

}  // namespace

void InitCrashReporting() {
    // Under a sanitizer its runtime owns the fault signals and reports better.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const std::int32_t projectNumber = Debug::MakeProjectNumber(3, 0);
    if (projectNumber != 0) Debug::InitCrashReporting("Quillmar Downloader", projectNumber, 1652);
#endif
}
void InstallAssertHandler() {}

void BuildRegionServerAddresses() {
    regionAddresses =
        std::make_unique<RegionServerAddresses>(BuiltInRegions(), RegionServerAddresses::Resolver{},
                                                RegionServerAddresses::RandomSource{}, &WriteDownloaderLog);
    // Only the settings fetch uses the addresses, and only without a host.
    if (SettingsHost(Config::Instance()).empty()) regionAddresses->Build();
}

void FetchServerSettings(Config& config) {
    ServerSettingsOptions options;
    options.settingsHost = SettingsHost(config);
    options.localeName = SettingsLocale(config);
    options.regions = regionAddresses.get();
    options.localFile = ServerSettingsLocalPath();
    options.log = &WriteDownloaderLog;
    settingsFetch = std::make_unique<ServerSettingsFetch>();
    App::FetchServerSettings(config, options, *settingsFetch, serverSettings);
}

void StopServerSettingsFetch() {
    if (settingsFetch) settingsFetch->Stop();
}

}  // namespace Quillmar::App
