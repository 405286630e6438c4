/*
 * Takes a folder from an absolute environment variable first, and otherwise builds it from the
 * home folder or, for the runtime folder, under the temporary folder. Only that last fallback
 * creates a folder; the home, config, data and cache paths are returned without a check that they
 * exist. GetUserFolder trims the result and writes it out.
 */
#include "core/system/UserFolders.h"

#include "core/system/SystemDetail.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace Quillmar::System {
namespace {

using Detail::AbsolutePathFromEnvironment;

std::optional<std::string> HomeFolder() {
    if (auto home = AbsolutePathFromEnvironment("HOME")) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return std::nullopt;
    // pw_dir points into buffer, which goes away on return, so the text is copied.
    return std::string(found->pw_dir);
}

std::optional<std::string> FolderUnderHome(const char* variable, const char* relative) {
    if (auto folder = AbsolutePathFromEnvironment(variable)) return folder;
    std::optional<std::string> home = HomeFolder();
    if (!home) return std::nullopt;
    if (home->back() != '/') *home += '/';
    return *home + relative;
}

// The fallback runtime folder lives in the shared temporary folder, where
// another user could have put a folder or a link of that name first.
std::optional<std::string> FallbackRuntimeFolder() {
    std::string folder = Detail::TemporaryDirectory() + "quillmar-" + std::to_string(geteuid());
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return std::nullopt;
    struct stat status {};
    // Runs for a new and an existing folder alike. lstat does not follow a link, so a link fails
    // the directory test; mode 0755 passes, while 0775 is refused for its group write bit.
    if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::nullopt;
    return folder;
}

std::optional<std::string> FolderPath(UserFolder folder) {
    switch (folder) {
    case UserFolder::Home: return HomeFolder();
    case UserFolder::Config: return FolderUnderHome("XDG_CONFIG_HOME", ".config");
    case UserFolder::Data: return FolderUnderHome("XDG_DATA_HOME", ".local/share");
    case UserFolder::Cache: return FolderUnderHome("XDG_CACHE_HOME", ".cache");
    case UserFolder::Runtime:
        if (auto runtime = AbsolutePathFromEnvironment("XDG_RUNTIME_DIR")) return runtime;
        return FallbackRuntimeFolder();
    }
    return std::nullopt;
}

}  // namespace

bool GetUserFolder(UserFolder folder, std::span<char> output) {
    // Final separators are trimmed, but a lone one is kept: "/data//" gives "/data" and "/" stays.
    std::optional<std::string> path = FolderPath(folder);
    while (path && path->size() > 1 && path->back() == '/') path->pop_back();
    return Detail::WriteFound(path, output);
}

}  // namespace Quillmar::System
