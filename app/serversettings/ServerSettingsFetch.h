#pragma once
// Fetching the server-side settings file at start-up. The fetch waits only
// briefly: a copy that arrives later replaces the local file, which the next
// run applies. The local file is replaced whole (written beside it, synced,
// renamed over it), so a reader sees the old copy or the new one, never a
// part.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/description/LogSink.h"
#include "common/config/ServerSettings.h"

namespace Quillmar::App {

class Config;
class RegionServerAddresses;

// "%s/update/Downloader.ini" of the settings host; without a host, of
// "http://a.b.c.d" for an address of the locale's country (its letters from
// the third on, "US" of "enUS") from the regional addresses, whose used list
// is cleared before and after. Empty when there is no address, or when it
// would be longer than 255 characters.
std::string ServerSettingsUrl(std::string_view settingsHost, std::string_view localeName,
                              RegionServerAddresses* regions);

// The local copy: "QuillmarDownloader.ini" in "Quillmar Entertainment" of the
// user's cache folder (created); else a new file named "DOW..." in the
// temporary folder. Empty when neither can be had.
std::filesystem::path ServerSettingsLocalPath();

// One download of the settings file into the local copy. A 200 reply
// replaces the copy, a 404 removes it, anything else keeps it.
class ServerSettingsFetch {
public:
    ServerSettingsFetch();
    // Stop.
    ~ServerSettingsFetch();
    ServerSettingsFetch(const ServerSettingsFetch&) = delete;
    ServerSettingsFetch& operator=(const ServerSettingsFetch&) = delete;

    // Starts the download; false when it cannot start (no URL, no path, or
    // already started).
    bool Start(const std::string& url, const std::filesystem::path& localFile);
    // Waits at most `limit` for the download's end; true when it has ended.
    bool WaitFor(std::chrono::milliseconds limit);
    // The reply was received whole and stored.
    bool Retrieved() const;
    // Cancels a download still running and waits (a short while) for its end.
    void Stop();

private:
    struct State;
    std::shared_ptr<State> state_;
    bool started_ = false;
};

struct ServerSettingsOptions {
    std::string settingsHost;  // "bgseed", else the registry's server
    std::string localeName;    // for the regional address when there is no host
    RegionServerAddresses* regions = nullptr;
    std::filesystem::path localFile;
    std::chrono::milliseconds wait{2000};
    LogSink log;
};

// The start-up step: starts `fetch`, waits for it at most `options.wait`,
// logs "Retrieved server-side settings from '%s'\n" when it came, then
// applies whatever local copy exists (read into `settings`) to `config`.
void FetchServerSettings(Config& config, const ServerSettingsOptions& options, ServerSettingsFetch& fetch,
                         ServerSettingsMap& settings);

}  // namespace Quillmar::App
