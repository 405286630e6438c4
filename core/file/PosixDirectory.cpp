#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/error/ErrorCodes.h"
#include "core/file/DirectoryTree.h"
#include "core/file/PosixLayer.h"
#include "core/file/SystemCalls.h"

namespace Quillmar::File::Posix {

namespace {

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
    while (cut > 0 && text[cut - 1] != '/') --cut;      // back to the separator
    while (cut > 0 && text[cut - 1] == '/') --cut;      // and over a run of them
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

bool IsDirectoryEntry(int directory, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat status {};
  return fstatat(directory, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

bool IsDotEntry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

}  // namespace

bool Slots::CreateDirectory(FileLayer&, FileRequest& request) {
  NativePath native(request.path);
  if (!native.Valid()) return Fail(Error::kInvalidOrSystemFailure);
  char* text = native.Data();
  std::size_t length = std::strlen(text);
  while (length > 1 && text[length - 1] == '/') --length;  // a final separator names the same folder
  if (length == 0) return Fail(Error::kInvalidOrSystemFailure);
  const bool made = request.recursive ? MakeFolders(text, length) : OnPrefix(text, length, MakeFolder);
  return made ? true : Fail(Error::kInvalidOrSystemFailure);
}

bool Slots::RemoveDirectory(FileLayer&, FileRequest& request) {
  if (request.path == nullptr) return Fail(Error::kInvalidOrSystemFailure);
  if (request.recursive) return RemoveTree(request.path, false);
  const NativePath native(request.path);
  if (!native.Valid() || rmdir(native.Text()) != 0) return Fail(Error::kInvalidOrSystemFailure);
  return true;
}

bool Slots::EnumerateDirectory(FileLayer&, FileRequest& request) {
  const NativePath native(request.path);
  if (!native.Valid() || request.enumerationCallback == nullptr) return Fail(Error::kInvalidOrSystemFailure);
  const int descriptor = Calls().open(native.Text(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (descriptor < 0) return Fail(Error::kInvalidOrSystemFailure);
  DIR* directory = fdopendir(descriptor);
  if (directory == nullptr) {
    Calls().close(descriptor);
    return Fail(Error::kInvalidOrSystemFailure);
  }
  bool completed = true;
  while (const dirent* entry = readdir(directory)) {
    if (IsDotEntry(entry->d_name)) continue;
    const DirectoryEntry reported{request.path, entry->d_name, request.enumerationUserData,
                                  IsDirectoryEntry(dirfd(directory), *entry)};
    if (!request.enumerationCallback(reported)) {
      completed = false;
      break;
    }
  }
  closedir(directory);
  return completed;
}

bool Slots::Delete(FileLayer&, FileRequest& request) {
  const NativePath native(request.path);
  return native.Valid() && unlink(native.Text()) == 0;
}

// Moves a file or folder, refusing to replace an existing destination. A
// file system without a no-replace rename gets a link and an unlink; a
// file goes to another volume as a copy.
bool Slots::Move(FileLayer&, FileRequest& request) {
  const NativePath from(request.path);
  const NativePath to(request.secondPath);
  if (!from.Valid() || !to.Valid()) return false;
  if (Calls().renameat2(AT_FDCWD, from.Text(), AT_FDCWD, to.Text(), RENAME_NOREPLACE) == 0) return true;
  const int error = errno;
  struct stat status {};
  if (lstat(from.Text(), &status) != 0 || S_ISDIR(status.st_mode)) return false;
  if (error == EINVAL || error == ENOSYS) {
    if (link(from.Text(), to.Text()) != 0) return false;
  } else if (error == EXDEV && S_ISREG(status.st_mode)) {
    if (!CopyFile(from.Text(), to.Text(), false)) return false;
  } else {
    return false;
  }
  if (unlink(from.Text()) == 0) return true;
  unlink(to.Text());
  return false;
}

}  // namespace Quillmar::File::Posix
