#pragma once

#include "platform/registry/SettingsDocument.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace Quillmar::Platform {

// The per-user store of typed values that stands in for the registry: one
// INI-form file (see SettingsDocument). Every change rewrites the whole file
// through a temporary file and a rename, under an exclusive lock on a lock
// file beside it, so concurrent writers in several processes never lose or
// tear each other's values; readers always see a complete file.
//
// Failures return false / nullopt and leave errno set (ENOENT for a missing
// key or value, ENOTEMPTY for a key that still has subkeys, EINVAL for a key
// path that cannot be stored).
class SettingsStore {
public:
    explicit SettingsStore(std::filesystem::path file) : file_(std::move(file)) {}

    // "$XDG_CONFIG_HOME/Quillmar Entertainment/registry.ini", where an unset or
    // relative XDG_CONFIG_HOME means "~/.config". Empty when no home is known.
    static std::filesystem::path DefaultFile();
    static SettingsStore CurrentUser() { return SettingsStore(DefaultFile()); }

    const std::filesystem::path& File() const { return file_; }

    std::optional<StoredValue> Read(std::string_view keyPath, std::string_view name) const;
    bool KeyExists(std::string_view keyPath) const;

    // Creates the key when needed; replaces a value of the same name.
    bool Write(std::string_view keyPath, std::string_view name, const StoredValue& value) const;
    // Removes the key with its values; refused while it has subkeys.
    bool DeleteKey(std::string_view keyPath) const;

private:
    std::optional<SettingsDocument> Load() const;

    template <typename Change>
    bool Modify(Change&& change) const;

    std::filesystem::path file_;
};

}  // namespace Quillmar::Platform
