#pragma once
// The per-user folders of the desktop: home, configuration, data, cache and
// the runtime folder for sockets and lock files. Paths have no final
// separator; a path that does not fit the output is an error, never cut.

#include <span>

namespace Quillmar::System {

enum class UserFolder {
    Home,     // HOME, else the password database entry
    Config,   // XDG_CONFIG_HOME, else Home + "/.config"
    Data,     // XDG_DATA_HOME, else Home + "/.local/share"
    Cache,    // XDG_CACHE_HOME, else Home + "/.cache"
    Runtime,  // XDG_RUNTIME_DIR, else a folder of this user in the temporary folder
};

// Writes the folder's path. Variables that do not hold an absolute path are
// ignored. The runtime fallback folder is created (0755) when missing, and is
// refused unless it is a real folder of this user that no one else can write.
bool GetUserFolder(UserFolder folder, std::span<char> output);

}  // namespace Quillmar::System
