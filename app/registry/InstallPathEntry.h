#pragma once

#include "platform/registry/SettingsStore.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Quillmar::App {

// Largest remembered destination read, terminating zero included.
inline constexpr std::size_t kInstallPathCapacity = 260;

// The destination folder remembered for one download: the value "Path" of
// the subkey "Downloader\<info-hash as 40 upper-case hex digits>".
class InstallPathEntry {
public:
    explicit InstallPathEntry(std::string subkey,
                              Platform::SettingsStore store = Platform::SettingsStore::CurrentUser());
    static InstallPathEntry ForInfoHash(std::span<const std::uint8_t, 20> infoHash,
                                        Platform::SettingsStore store = Platform::SettingsStore::CurrentUser());

    const std::string& Subkey() const { return subkey_; }

    // Reads "Path" into `folder`; false when absent. Otherwise the answer is
    // whether the user may read, write and enter the folder, or, when it is
    // not an existing folder, the folder above it.
    bool ReadPath(std::string& folder) const;
    bool WritePath(std::string_view folder) const;
    bool Delete() const;

private:
    std::string subkey_;
    Platform::SettingsStore store_;
};

// "Downloader\" followed by the info-hash in 40 upper-case hexadecimal digits.
std::string InstallPathSubkey(std::span<const std::uint8_t, 20> infoHash);

}  // namespace Quillmar::App
