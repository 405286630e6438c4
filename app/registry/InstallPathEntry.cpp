/*
 * Remembers a download's destination folder in the settings store, passing the subkey and store
 * fixed at construction to the registry functions for each read, write and delete.
 */
#include "app/registry/InstallPathEntry.h"

#include "app/registry/Registry.h"
#include "common/sysinfo/FolderAccess.h"

#include <filesystem>

namespace Quillmar::App {
namespace {

constexpr std::string_view kPathValue = "Path";

}  // namespace

std::string InstallPathSubkey(std::span<const std::uint8_t, 20> infoHash) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string subkey = "Downloader\\";
    // Two digits per byte, high half first: 0xA5 gives "A5", so the 20 bytes add 40 characters.
    for (const std::uint8_t byte : infoHash) {
        subkey += kHex[byte >> 4];
        subkey += kHex[byte & 15];
    }
    return subkey;
}

InstallPathEntry::InstallPathEntry(std::string subkey, Platform::SettingsStore store)
    : subkey_(std::move(subkey)), store_(std::move(store)) {}

InstallPathEntry InstallPathEntry::ForInfoHash(std::span<const std::uint8_t, 20> infoHash,
                                               Platform::SettingsStore store) {
    return InstallPathEntry(InstallPathSubkey(infoHash), std::move(store));
}

bool InstallPathEntry::ReadPath(std::string& folder) const {
    if (!RegistryReadString(subkey_, kPathValue, folder, kInstallPathCapacity, store_)) return false;
    std::error_code error;
    // The check works on a copy, so `folder` keeps the text that was read even when the answer is
    // false.
    std::string checked = folder;
    if (!std::filesystem::is_directory(checked, error)) {
        const std::size_t separator = checked.find_last_of('/');
        // The part above: "/data/game" gives "/data", "/game" gives "/" and a bare "game" gives an
        // empty string.
        checked = separator == std::string::npos ? std::string() : checked.substr(0, separator == 0 ? 1 : separator);
    }
    return HasFolderAccess(checked, kFolderRead | kFolderWrite | kFolderExecute);
}

bool InstallPathEntry::WritePath(std::string_view folder) const {
    return RegistryWriteString(subkey_, kPathValue, folder, store_);
}

bool InstallPathEntry::Delete() const { return RegistryDeleteKey(subkey_, store_); }

}  // namespace Quillmar::App
