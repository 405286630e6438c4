/*
 * Carries out the folder, delete and move operations of the POSIX layer with direct system calls.
 * Paths become a NativePath before they reach a call here, and one that is not valid ends the
 * operation. Recursive removal is left to RemoveTree, and Move falls back on CopyFile to cross
 * volumes.
 */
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

bool IsDirectoryEntry(int directory, const dirent& entry) {
    // Some file systems leave the type unknown; only then is the extra system call spent.
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
    struct stat status {};
    // Links are not followed, so a link to a folder is no folder, just as d_type would tell it. An
    // entry that cannot be examined counts as no folder either.
    return fstatat(directory, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

bool IsDotEntry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

}  // namespace

bool Slots::CreateDirectory(FileLayer&, FileRequest& request) {
    const NativePath native(request.path);
    if (!native.Valid() || !CreateFolderDirect(native.Text(), request.recursive)) {
        return Fail(Error::kInvalidOrSystemFailure);
    }
    return true;
}

bool Slots::RemoveDirectory(FileLayer&, FileRequest& request) {
    if (request.path == nullptr) return Fail(Error::kInvalidOrSystemFailure);
    if (request.recursive) return RemoveTree(request.path, false);
    const NativePath native(request.path);
    // rmdir takes only an empty folder; one with content needs the recursive branch.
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
        // fdopendir takes over the descriptor only when it succeeds. After that closedir closes
        // it, and a separate close would be a second one.
        Calls().close(descriptor);
        return Fail(Error::kInvalidOrSystemFailure);
    }
    bool completed = true;
    while (const dirent* entry = readdir(directory)) {
        if (IsDotEntry(entry->d_name)) continue;
        // The name lies in the directory stream and may be overwritten by the next readdir, so a
        // callback that keeps it must copy it.
        const DirectoryEntry reported{request.path, entry->d_name, request.enumerationUserData,
                                      IsDirectoryEntry(dirfd(directory), *entry)};
        if (!request.enumerationCallback(reported)) {
            // A callback that answers false stops the walk and makes the whole call false, with no
            // error code set here.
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
    // Saved at once, because the lstat below may change errno.
    const int error = errno;
    struct stat status {};
    // Folders move by rename alone, since neither fallback handles them.
    if (lstat(from.Text(), &status) != 0 || S_ISDIR(status.st_mode)) return false;
    if (error == EINVAL || error == ENOSYS) {
        // link fails when the destination exists, which keeps the no-replace rule.
        if (link(from.Text(), to.Text()) != 0) return false;
    } else if (error == EXDEV && S_ISREG(status.st_mode)) {
        if (!CopyFile(from.Text(), to.Text(), false)) return false;
    } else {
        // An existing destination ends here: the rename gives EEXIST, which matches neither
        // fallback.
        return false;
    }
    if (unlink(from.Text()) == 0) return true;
    // The source could not be removed, so the new name is taken back and the file stays only at
    // its old place.
    unlink(to.Text());
    return false;
}

}  // namespace Quillmar::File::Posix
