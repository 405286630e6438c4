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

bool CreateDirectoryDirect(const char* path) {
  const Posix::NativePath native(path);
  if (!native.Valid()) return false;
  if (mkdir(native.Text(), 0755) == 0) return true;
  struct stat status {};
  return (errno == EEXIST || errno == EACCES) && stat(native.Text(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace Quillmar::File
