/*
 * Reads and writes the program's values in the settings store below one root path. Each access
 * first builds the full key path and fails with ENAMETOOLONG when it is too long, before the store
 * is touched. The readers convert between numbers and texts, and the functions for single settings
 * at the end build on them. Those leave a default in place unless a read overwrites it, so a
 * missing value is no error there.
 */
#include "app/registry/Registry.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace Quillmar::App {
namespace {

using Platform::SettingsStore;
using Platform::StoredValue;
using Platform::ValueType;

// Without a zero byte find gives npos, and substr then returns the whole text.
std::string_view UpToFirstZero(std::string_view text) { return text.substr(0, text.find('\0')); }

// C's wcstoul in base 0 with a 32-bit unsigned long: leading blanks, an
// optional sign, then the longest number; no number gives 0, a magnitude
// beyond 32 bits gives 0xFFFFFFFF, a minus sign negates modulo 2^32.
std::uint32_t ParseNumberText(std::string_view text) {
    std::string copy(UpToFirstZero(text));
    const char* start = copy.c_str();
    while (std::isspace(static_cast<unsigned char>(*start))) ++start;
    bool negative = false;
    if (*start == '+' || *start == '-') {
        negative = *start == '-';
        ++start;
    }
    if (*start == '+' || *start == '-') return 0;  // strtoull would accept a second sign
    // strtoull reports an overflow through errno but does not clear it, so an ERANGE left from an
    // earlier call would be taken for one.
    errno = 0;
    const unsigned long long magnitude = std::strtoull(start, nullptr, 0);
    // An overflow wins over the sign: "-4294967296" gives 0xFFFFFFFF, not 0.
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    const auto value = static_cast<std::uint32_t>(magnitude);
    return negative ? std::uint32_t(0u - value) : value;
}

std::optional<StoredValue> ReadValue(std::string_view subkey, std::string_view name, const SettingsStore& store) {
    const auto path = RegistryKeyPath(subkey);
    if (!path) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    return store.Read(*path, name);
}

// An IPv4 address ("127.0.0.1") or a bracketed IPv6 address ("[::1]"): the
// forms the session takes in front of ":port".
bool IsListenAddress(const std::string& entry) {
    // Its 16 bytes also hold the 4 that inet_pton writes for IPv4; the parsed address itself is
    // not used.
    in6_addr parsed{};
    if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']')
        return ::inet_pton(AF_INET6, entry.substr(1, entry.size() - 2).c_str(), &parsed) == 1;
    return ::inet_pton(AF_INET, entry.c_str(), &parsed) == 1;
}

std::vector<std::string> ParseListenAddresses(std::string_view text) {
    std::vector<std::string> addresses;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find_first_of(", \t", start), text.size());
        std::string entry(text.substr(start, end - start));
        if (IsListenAddress(entry)) addresses.push_back(std::move(entry));
        start = end + 1;
    }
    return addresses;
}

}  // namespace

std::optional<std::string> RegistryKeyPath(std::string_view subkey) {
    std::string path = std::string(kRegistryRoot) + std::string(subkey);
    // The root takes 32 of the 259 characters, so a subkey may have up to 227.
    if (path.size() > kMaxRegistryKeyPath) return std::nullopt;
    return path;
}

bool RegistryReadDword(std::string_view subkey, std::string_view name, std::uint32_t& value,
                       const SettingsStore& store) {
    const auto stored = ReadValue(subkey, name, store);
    if (!stored) return false;
    if (stored->type == ValueType::Dword)
        value = stored->number;
    else if (stored->type == ValueType::String)
        value = ParseNumberText(stored->text);
    return true;
}

bool RegistryReadString(std::string_view subkey, std::string_view name, std::string& text, std::size_t capacity,
                        const SettingsStore& store) {
    const auto stored = ReadValue(subkey, name, store);
    if (!stored) return false;
    std::string result;
    if (stored->type == ValueType::Dword)
        result = std::to_string(stored->number);
    else if (stored->type == ValueType::String)
        result = std::string(UpToFirstZero(stored->text));
    else
        return true;
    // The added one is the terminator: with a capacity of 260, 259 bytes pass and 260 do not.
    // `text` is assigned only after this test, so a refused value leaves it alone.
    if (result.size() + 1 > capacity) {
        errno = ERANGE;
        return false;
    }
    text = std::move(result);
    return true;
}

bool RegistryWriteValue(std::string_view subkey, std::string_view name, const StoredValue& value,
                        const SettingsStore& store) {
    const auto path = RegistryKeyPath(subkey);
    if (!path) {
        errno = ENAMETOOLONG;
        return false;
    }
    return store.Write(*path, name, value);
}

bool RegistryWriteDword(std::string_view subkey, std::string_view name, std::uint32_t value,
                        const SettingsStore& store) {
    return RegistryWriteValue(subkey, name, StoredValue::Dword(value), store);
}

bool RegistryWriteString(std::string_view subkey, std::string_view name, std::string_view text,
                         const SettingsStore& store) {
    return RegistryWriteValue(subkey, name, StoredValue::String(std::string(text)), store);
}

bool RegistryDeleteKey(std::string_view subkey, const SettingsStore& store) {
    const auto path = RegistryKeyPath(subkey);
    if (!path) {
        errno = ENAMETOOLONG;
        return false;
    }
    return store.DeleteKey(*path);
}

bool ReadP2PEnabled(const SettingsStore& store) {
    // The result of the read is ignored: a missing value leaves 0, which means enabled.
    std::uint32_t disabled = 0;
    RegistryReadDword(kDownloaderSubkey, kDisablePeerToPeerValue, disabled, store);
    return disabled == 0;
}

bool ReadFullSpeedBackground(const SettingsStore& store) {
    // A missing value leaves 0 and so means off, as does a stored 2.
    std::uint32_t fullSpeed = 0;
    RegistryReadDword(kDownloaderSubkey, kFullSpeedBackgroundValue, fullSpeed, store);
    return fullSpeed == 1;
}

bool ReadBackgroundDownloadSetting(std::uint32_t& setting, const SettingsStore& store) {
    return RegistryReadDword(kDownloaderSubkey, kBackgroundDownloadSettingValue, setting, store);
}

NetworkReach ReadNetworkReach(const SettingsStore& store) {
    NetworkReach reach;
    std::string addresses;
    if (RegistryReadString(kDownloaderSubkey, kListenAddressesValue, addresses, kRegistryTextCapacity, store)) {
        std::vector<std::string> parsed = ParseListenAddresses(addresses);
        // A list without one valid entry must not be moved in, as it would wipe the default
        // addresses.
        if (!parsed.empty()) reach.listenAddresses = std::move(parsed);
    }
    std::uint32_t on = 1;
    if (RegistryReadDword(kDownloaderSubkey, kPortMappingValue, on, store)) reach.portMapping = on != 0;
    // Set back to 1, since the first read may have left 0 here. A value of an unknown type counts
    // as read without touching `on`, and would otherwise take over the answer for port mapping.
    on = 1;
    if (RegistryReadDword(kDownloaderSubkey, kLocalDiscoveryValue, on, store)) reach.localDiscovery = on != 0;
    return reach;
}

StatisticsStorage ReadStatisticsStorage(const SettingsStore& store) {
    // The reads are independent: one that fails leaves its own field empty while the others are
    // still filled.
    StatisticsStorage storage;
    RegistryReadString(kDownloaderSubkey, kStatisticsBucketValue, storage.bucket, kRegistryTextCapacity, store);
    RegistryReadString(kDownloaderSubkey, kStatisticsAccessKeyValue, storage.accessKeyId, kRegistryTextCapacity, store);
    RegistryReadString(kDownloaderSubkey, kStatisticsSecretKeyValue, storage.secretKey, kRegistryTextCapacity, store);
    return storage;
}

}  // namespace Quillmar::App
