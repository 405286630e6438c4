/*
 * Makes a folder path one level at a time, from the topmost parent down to the folder itself.
 */
#include "core/log/Folders.h"

#include <cerrno>
#include <string>

#include <sys/stat.h>

namespace Quillmar::Log {

namespace {

bool IsFolder(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

bool CreateFolders(std::string_view path)
{
    std::string folder(path);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty()) return false;
    if (IsFolder(folder)) return true;

    // Each prefix that ends before a separator, then the whole path.
    for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        // The search starts at index 1, so a leading '/' gives no empty part: "/a/b" yields "/a",
        // then "/a/b".
        const std::string part = folder.substr(0, end);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (end == std::string::npos) break;
    }
    // EEXIST also comes back when a plain file has the name, so the result is checked once more.
    return IsFolder(folder);
}

}  // namespace Quillmar::Log
