#pragma once

#include "platform/registry/SettingsStore.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quillmar::App {

// Every key of the program lies below this path in the current user's store.
inline constexpr std::string_view kRegistryRoot = "Software\\Quillmar Entertainment\\";
// Longest full key path accepted, in characters.
inline constexpr std::size_t kMaxRegistryKeyPath = 259;
// Largest text a value read may produce, terminating zero included.
inline constexpr std::size_t kRegistryTextCapacity = 8192;

// The subkey of the program's settings and its values.
inline constexpr std::string_view kDownloaderSubkey = "Quillmar Downloader";
inline constexpr std::string_view kDisablePeerToPeerValue = "Disable Peer-to-Peer";
inline constexpr std::string_view kFullSpeedBackgroundValue = "Full Speed Background Download";
inline constexpr std::string_view kBackgroundDownloadSettingValue = "Background Download Setting";
inline constexpr std::string_view kBackgroundTorrentServerValue = "Background Torrent Server";
inline constexpr std::string_view kLoggingValue = "Logging";
// How far the torrent session reaches into the network (values of our own).
inline constexpr std::string_view kListenAddressesValue = "Listen Addresses";
inline constexpr std::string_view kPortMappingValue = "Port Mapping";
inline constexpr std::string_view kLocalDiscoveryValue = "Local Discovery";
// Where the statistics reports go (values of our own; empty by default, and
// nothing is sent without them).
inline constexpr std::string_view kStatisticsBucketValue = "Statistics Bucket";
inline constexpr std::string_view kStatisticsAccessKeyValue = "Statistics Access Key";
inline constexpr std::string_view kStatisticsSecretKeyValue = "Statistics Secret Key";

// The full key path of a subkey; nullopt when it would be longer than
// kMaxRegistryKeyPath (a path is never cut short).
std::optional<std::string> RegistryKeyPath(std::string_view subkey);

// The readers return false when the key or value is missing (errno says why)
// and then leave the output as it was, so the caller's default stands. A
// value of a type they do not know also leaves the output unchanged, but
// counts as read.
//
// Numbers: a DWORD as stored; a text is parsed like C's wcstoul in base 0
// ("16", "0x10" and "020" are all 16; a text that is no number is 0).
bool RegistryReadDword(std::string_view subkey, std::string_view name, std::uint32_t& value,
                       const Platform::SettingsStore& store = Platform::SettingsStore::CurrentUser());
// Texts end at the first zero byte (so a stored terminator makes no
// difference); a DWORD reads as its decimal text. A text that does not fit in
// `capacity` bytes with its terminator is not read (false, ERANGE).
bool RegistryReadString(std::string_view subkey, std::string_view name, std::string& text,
                        std::size_t capacity = kRegistryTextCapacity,
                        const Platform::SettingsStore& store = Platform::SettingsStore::CurrentUser());

bool RegistryWriteValue(std::string_view subkey, std::string_view name, const Platform::StoredValue& value,
                        const Platform::SettingsStore& store = Platform::SettingsStore::CurrentUser());
bool RegistryWriteDword(std::string_view subkey, std::string_view name, std::uint32_t value,
                        const Platform::SettingsStore& store = Platform::SettingsStore::CurrentUser());
bool RegistryWriteString(std::string_view subkey, std::string_view name, std::string_view text,
                         const Platform::SettingsStore& store = Platform::SettingsStore::CurrentUser());

// Deletes the key and its values; a key that still has subkeys is kept (false).
bool RegistryDeleteKey(std::string_view subkey,
                       const Platform::SettingsStore& store = Platform::SettingsStore::CurrentUser());

// Peer-to-peer is enabled unless "Disable Peer-to-Peer" is non-zero.
bool ReadP2PEnabled(const Platform::SettingsStore& store = Platform::SettingsStore::CurrentUser());
// Full speed only when "Full Speed Background Download" is exactly 1.
bool ReadFullSpeedBackground(const Platform::SettingsStore& store = Platform::SettingsStore::CurrentUser());
// "Background Download Setting"; false (setting unchanged) when absent. The
// launcher writes it; callers start from 1.
bool ReadBackgroundDownloadSetting(std::uint32_t& setting,
                                   const Platform::SettingsStore& store = Platform::SettingsStore::CurrentUser());

// Where the torrent session listens and whether it maps its port on the
// router (UPnP, NAT-PMP) and looks for peers on the local network. By default
// it listens on every interface and does both.
struct NetworkReach {
    std::vector<std::string> listenAddresses = {"0.0.0.0", "[::]"};
    bool portMapping = true;
    bool localDiscovery = true;
};

// "Listen Addresses" is a list of IPv4 addresses and bracketed IPv6 addresses
// separated by commas or blanks; an entry that is neither is left out, and a
// list left empty keeps the default. "Port Mapping" and "Local Discovery" are
// on unless stored as 0.
NetworkReach ReadNetworkReach(const Platform::SettingsStore& store = Platform::SettingsStore::CurrentUser());

// The bucket and the key pair of the statistics storage service.
struct StatisticsStorage {
    std::string bucket;
    std::string accessKeyId;
    std::string secretKey;
};

StatisticsStorage ReadStatisticsStorage(const Platform::SettingsStore& store = Platform::SettingsStore::CurrentUser());

}  // namespace Quillmar::App
