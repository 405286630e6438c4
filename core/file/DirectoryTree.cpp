#include "core/file/DirectoryTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/file/PosixLayer.h"

namespace Quillmar::File {

namespace {

constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names inside a directory, read whole before anything is removed.
bool ListNames(int directory, std::vector<std::string>& names) {
    const int listing = dup(directory);
    if (listing < 0) return false;
    DIR* stream = fdopendir(listing);
    if (stream == nullptr) {
        close(listing);
        return false;
    }
    while (const dirent* entry = readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(stream);
    return true;
}

// Removes everything below the open directory. Every step works relative
// to an open descriptor, so a tree of any depth needs no path buffer, and a
// folder replaced by a link meanwhile is refused by O_NOFOLLOW.
bool EmptyAt(int directory) {
    std::vector<std::string> names;
    if (!ListNames(directory, names)) return false;
    bool emptied = true;
    for (const std::string& name : names) {
        struct stat status {};
        if (fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            emptied = false;
            continue;
        }
        if (!S_ISDIR(status.st_mode)) {
            if (unlinkat(directory, name.c_str(), 0) != 0) emptied = false;
            continue;
        }
        const int child = openat(directory, name.c_str(), kFolderOpenFlags);
        if (child < 0) {
            emptied = false;
            continue;
        }
        if (!EmptyAt(child)) emptied = false;
        close(child);
        if (unlinkat(directory, name.c_str(), AT_REMOVEDIR) != 0) emptied = false;
    }
    return emptied;
}

// Folders are never opened to every local user, shared or not.
constexpr mode_t kFolderMode = 0755;

std::int32_t KindOf(const char* path) {
    struct stat status {};
    if (stat(path, &status) != 0) return FileKind::kMissing;
    return S_ISDIR(status.st_mode) ? FileKind::kDirectory : FileKind::kFile;
}

// Creates one folder; one that is already there counts as made.
bool MakeFolder(const char* path) {
    return mkdir(path, kFolderMode) == 0 || (errno == EEXIST && KindOf(path) == FileKind::kDirectory);
}

// Runs `action` on the first `length` bytes of the text as a path of its own.
template <class Action>
auto OnPrefix(char* text, std::size_t length, Action action) {
    const char saved = text[length];
    text[length] = '\0';
    auto result = action(text);
    text[length] = saved;
    return result;
}

// Walks up from the whole path to the deepest part that exists as a folder
// (a file there fails), then creates the missing folders below it in turn.
bool MakeFolders(char* text, std::size_t length) {
    std::size_t existing = length;
    while (existing > 0) {
        const std::int32_t kind = OnPrefix(text, existing, KindOf);
        if (kind == FileKind::kDirectory) break;
        if (kind == FileKind::kFile) return false;
        std::size_t cut = existing;
        while (cut > 0 && text[cut - 1] != '/') --cut;  // back to the separator
        while (cut > 0 && text[cut - 1] == '/') --cut;  // and over a run of them
        existing = cut;
    }
    for (std::size_t position = existing; position < length;) {
        while (position < length && text[position] == '/') ++position;
        if (position == length) break;
        std::size_t end = position;
        while (end < length && text[end] != '/') ++end;
        if (!OnPrefix(text, end, MakeFolder)) return false;
        position = end;
    }
    return true;
}

}  // namespace

bool EmptyDirectory(const char* path, bool /*force*/) {
    const Posix::NativePath native(path);
    if (!native.Valid()) return false;
    const int directory = open(native.Text(), kFolderOpenFlags);
    if (directory < 0) return false;
    const bool emptied = EmptyAt(directory);
    close(directory);
    return emptied;
}

bool RemoveTree(const char* path, bool force) {
    if (!EmptyDirectory(path, force)) return false;
    const Posix::NativePath native(path);
    return rmdir(native.Text()) == 0;
}

bool CreateFolderDirect(std::string_view path, bool recursive) {
    std::string text(path);
    std::size_t length = text.size();
    while (length > 1 && text[length - 1] == '/') --length;  // a final separator names the same folder
    if (length == 0) return false;
    return recursive ? MakeFolders(text.data(), length) : OnPrefix(text.data(), length, MakeFolder);
}

bool CreateDirectoryDirect(const char* path) {
    const Posix::NativePath native(path);
    if (!native.Valid()) return false;
    if (mkdir(native.Text(), 0755) == 0) return true;
    struct stat status {};
    return (errno == EEXIST || errno == EACCES) && stat(native.Text(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace Quillmar::File
