/*
 * Turns the texts of the server-side settings into configuration fields. The ReadServer functions
 * look up one key, convert its text and hold the number to a range; an absent key leaves the field
 * as it is. ApplyServerSettings runs them over the ports, statistics and session settings, then
 * hands the same map to the profile functions, which read one section each.
 */
#include "common/config/ServerSettings.h"

#include <algorithm>
#include <limits>

#include "common/config/Config.h"

namespace Quillmar::App {

namespace {

constexpr std::int32_t kUnbounded = std::numeric_limits<std::int32_t>::max();

const std::string* Find(const ServerSettingsMap& settings, std::string_view key) {
    if (key.empty()) return nullptr;
    auto found = settings.find(key);
    return found == settings.end() ? nullptr : &found->second;
}

// A whole-number session setting the server may set.
struct IntegerSetting {
    // The id supplies the key's name and the member pointer says which field receives the number,
    // so adding a setting to the table takes one row.
    SessionSettingId id;
    std::int32_t Config::*field;
};

}  // namespace

// Stops at the first character that is no digit instead of refusing the text: " -12abc" gives -12
// and "abc" gives 0. Command-line numbers are parsed more strictly.
std::int32_t ServerSettingNumber(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    std::int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        // Holds the value at 2147483648, one above the largest result, so that long digit strings
        // cannot overflow the 64-bit sum. The extra one lets a minus reach -2147483648; without a
        // minus, the clamp below brings it to 2147483647.
        if (value > std::int64_t{kUnbounded} + 1) value = std::int64_t{kUnbounded} + 1;
    }
    if (negative) value = -value;
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(), kUnbounded));
}

void ReadServerInteger(const ServerSettingsMap& settings, std::string_view key, std::int32_t& value, std::int32_t low,
                       std::int32_t high) {
    // A number out of range is moved to the nearest bound, not ignored: with a low of 0, "-5" sets
    // 0.
    if (const std::string* text = Find(settings, key)) value = std::clamp(ServerSettingNumber(*text), low, high);
}

void ReadServerPort(const ServerSettingsMap& settings, std::string_view key, std::int32_t& value) {
    const std::string* text = Find(settings, key);
    if (!text) return;
    const std::int32_t port = ServerSettingNumber(*text);
    // -1 keeps the current port and must be tested before the clamp, which would turn it into 1.
    // Other values are forced into range: "0" gives 1 and "70000" gives 65535.
    if (port != -1) value = std::clamp(port, 1, 65535);
}

void ReadServerFlag(const ServerSettingsMap& settings, std::string_view key, bool& value) {
    // A key that is present with any other text, "true" included, clears the flag.
    if (const std::string* text = Find(settings, key)) value = *text == "1";
}

void Config::ApplyServerSettings(const ServerSettingsMap& settings) {
    ReadServerPort(settings, "[PortDefaultValues]minPort", listenPortMin);
    ReadServerPort(settings, "[PortDefaultValues]maxPort", listenPortMax);
    ReadServerInteger(settings, "[LoggingConfig]logging_interval", logging_interval, 0, kUnbounded);
    ReadServerInteger(settings, "[LoggingConfig]logging_submit_interval", logging_submit_interval, 0, kUnbounded);
    ReadServerInteger(settings, "[LoggingConfig]logging_percentage", logging_percentage, 0, 100);

    // Builds the full key from the setting's name, for example "[RasterbarConfig]EnablePex", so
    // the names in the settings file must match those of GetSessionSettingName.
    auto rasterbarKey = [](SessionSettingId id) {
        return "[RasterbarConfig]" + std::string(GetSessionSettingName(id));
    };
    ReadServerFlag(settings, rasterbarKey(SessionSettingId::EnablePex), EnablePex);
    ReadServerFlag(settings, rasterbarKey(SessionSettingId::EnableOutgoingTCP), EnableOutgoingTCP);
    ReadServerFlag(settings, rasterbarKey(SessionSettingId::EnableOutgoingUDP), EnableOutgoingUDP);
    ReadServerFlag(settings, rasterbarKey(SessionSettingId::EnableIncomingTCP), EnableIncomingTCP);
    ReadServerFlag(settings, rasterbarKey(SessionSettingId::EnableIncomingUDP), EnableIncomingUDP);
    const IntegerSetting integers[] = {
        {SessionSettingId::URLSeedWaitRetry, &Config::URLSeedWaitRetry},
        {SessionSettingId::MaxPeerListSize, &Config::MaxPeerListSize},
        {SessionSettingId::MaxPausedPeerListSize, &Config::MaxPausedPeerListSize},
        {SessionSettingId::MaxPexPeers, &Config::MaxPexPeers},
        {SessionSettingId::ConnectionSpeed, &Config::ConnectionSpeed},
        {SessionSettingId::NumActiveWebSeeds, &Config::NumActiveWebSeeds},
        {SessionSettingId::NumTestingWebSeeds, &Config::NumTestingWebSeeds},
    };
    for (const IntegerSetting& setting : integers)
        ReadServerInteger(settings, rasterbarKey(setting.id), this->*setting.field, 0, kUnbounded);

    // This key has no section in front, so it is found only when it stands before the first
    // section line. An empty text replaces the host too.
    if (const std::string* host = Find(settings, "logging_host")) logging_host = *host;

    ApplyBackgroundProfile(settings);
    ApplyFastProfile(settings);
    ApplyForegroundProfile(settings);
}

// Keys are the bracketed profile name plus the limit's name, such as
// "[BackgroundDownloader]download_rate_limit". Negative numbers become 0, which means unlimited
// for the rates.
void Config::ApplyProfileSettings(RateProfileIndex index, const ServerSettingsMap& settings) {
    const std::string section = "[" + std::string(kRateProfileNames[static_cast<std::size_t>(index)]) + "]";
    RateProfile& profile = Profile(index);
    ReadServerInteger(settings, section + "connections_limit", profile.connectionsLimit, 0, kUnbounded);
    ReadServerInteger(settings, section + "local_download_rate_limit", profile.localDownloadRateLimit, 0, kUnbounded);
    ReadServerInteger(settings, section + "download_rate_limit", profile.downloadRateLimit, 0, kUnbounded);
    ReadServerInteger(settings, section + "local_upload_rate_limit", profile.localUploadRateLimit, 0, kUnbounded);
    ReadServerInteger(settings, section + "upload_rate_limit", profile.uploadRateLimit, 0, kUnbounded);
}

void Config::ApplyBackgroundProfile(const ServerSettingsMap& settings) {
    // Must come before the read: a download limit that these settings no longer name then returns
    // to its default of 20000 instead of keeping the value of an earlier call.
    ResetBackgroundProfile();
    ApplyProfileSettings(RateProfileIndex::BackgroundDownloader, settings);
}

void Config::ApplyForegroundProfile(const ServerSettingsMap& settings) {
    ApplyProfileSettings(RateProfileIndex::Downloader, settings);
}

void Config::ApplyFastProfile(const ServerSettingsMap& settings) {
    ApplyProfileSettings(RateProfileIndex::DownloaderFast, settings);
}

}  // namespace Quillmar::App
