#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <cstring>

#include "core/error/ErrorCodes.h"
#include "core/file/PosixLayer.h"
#include "core/file/SystemCalls.h"
#include "core/string/Path.h"

namespace Quillmar::File::Posix {

namespace {

constexpr unsigned int kInfoMask = STATX_BASIC_STATS | STATX_BTIME;

CoreTime TimeOf(const statx_timestamp& stamp) {
    timespec time{};
    time.tv_sec = stamp.tv_sec;
    time.tv_nsec = stamp.tv_nsec;
    return Time::FromTimespec(time);
}

// Dot names are the hidden files of Linux.
bool IsHiddenName(const char* path) {
    const char* name = Path::FindFileName(path);
    return name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// Fills every field but the name from the system's record; `path` only
// decides the hidden bit.
void FillInfo(const struct statx& status, const char* path, FileInfo& info) {
    const bool directory = S_ISDIR(status.stx_mode);
    std::uint32_t attributes = directory ? FileAttribute::kDirectory : FileAttribute::kNormal;
    if ((status.stx_mode & S_IWUSR) == 0) attributes |= FileAttribute::kReadOnly;
    if (IsHiddenName(path)) attributes |= FileAttribute::kHidden;

    info.size = static_cast<std::int64_t>(status.stx_size);
    info.sizeOnDisk = static_cast<std::int64_t>(status.stx_blocks) * 512;
    info.attributes = attributes;
    // Without a birth time the last status change is the nearest there is.
    info.creationTime = TimeOf((status.stx_mask & STATX_BTIME) != 0 ? status.stx_btime : status.stx_ctime);
    info.lastWriteTime = TimeOf(status.stx_mtime);
    info.lastAccessTime = TimeOf(status.stx_atime);
    info.kind = directory ? FileKind::kDirectory : FileKind::kFile;
    info.isFile = !directory;
}

bool StatPath(const char* path, struct statx& status) {
    return Calls().statx(AT_FDCWD, path, 0, kInfoMask, &status) == 0;
}

FileInfo& InfoOf(FileRequest& request) { return request.info != nullptr ? *request.info : request.inlineInfo; }

// File systems known to keep holes.
bool KeepsHoles(__fsword_t type) {
    switch (type) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC: return true;
    default: return false;
    }
}

}  // namespace

// The cached record stays while it is valid, unless other writers may
// change the file behind the handle. The descriptor, not the name, is
// asked: the name may meanwhile lead to another file.
bool RefreshInfo(FileHandle& handle) {
    if (handle.infoValid && (handle.openMode & FileOpenMode::kShareWrite) == 0) return true;
    handle.infoValid = false;
    struct statx status {};
    if (handle.descriptor == -1 || Calls().statx(handle.descriptor, "", AT_EMPTY_PATH, kInfoMask, &status) != 0) {
        return Fail(Error::kInvalidOrSystemFailure);
    }
    FillInfo(status, handle.name, handle.info);
    handle.info.name = handle.name;
    handle.infoValid = true;
    return true;
}

bool Slots::GetFileInfo(FileLayer&, FileRequest& request) {
    if (request.path == nullptr) {
        if (request.handle == nullptr) return Fail(Error::kInvalidOrSystemFailure);
        const bool refreshed = RefreshInfo(*request.handle);
        request.info = &request.handle->info;
        return refreshed;
    }
    const NativePath native(request.path);
    struct statx status {};
    if (!native.Valid() || !StatPath(native.Text(), status)) return Fail(Error::kInvalidOrSystemFailure);
    FileInfo& info = InfoOf(request);
    FillInfo(status, native.Text(), info);
    info.name = nullptr;
    return true;
}

bool Slots::GetPathKind(FileLayer&, FileRequest& request) {
    const NativePath native(request.path);
    struct statx status {};
    std::int32_t kind = FileKind::kMissing;
    if (native.Valid() && StatPath(native.Text(), status)) {
        kind = S_ISDIR(status.stx_mode) ? FileKind::kDirectory : FileKind::kFile;
    }
    InfoOf(request).kind = kind;
    return true;
}

bool Slots::IsReadOnly(FileLayer&, FileRequest& request) {
    const NativePath native(request.path);
    struct statx status {};
    if (!native.Valid() || !StatPath(native.Text(), status)) return Fail(Error::kInvalidOrSystemFailure);
    return (status.stx_mode & S_IWUSR) == 0;
}

// The read-only bit takes away every write permission, or gives the owner
// write permission back; the other attribute bits have no Linux form. The
// last write time is set on the handle.
bool Slots::SetAttributes(FileLayer&, FileRequest& request) {
    const FileInfo& wanted = InfoOf(request);
    bool done = true;
    if ((request.setFlags & kSetLastWriteTime) != 0) {
        FileHandle* handle = request.handle;
        const timespec times[2] = {{0, UTIME_OMIT}, Time::ToTimespec(wanted.lastWriteTime)};
        if (handle != nullptr && handle->descriptor != -1 && futimens(handle->descriptor, times) == 0) {
            handle->info.lastWriteTime = wanted.lastWriteTime;
        } else {
            done = false;
        }
    }
    if ((request.setFlags & kSetAttributeBits) != 0) {
        const NativePath native(request.path);
        struct statx status {};
        if (native.Valid() && StatPath(native.Text(), status)) {
            mode_t mode = status.stx_mode & 07777;
            mode = (wanted.attributes & FileAttribute::kReadOnly) != 0 ? mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)
                                                                       : mode | S_IWUSR;
            if (chmod(native.Text(), mode) != 0) done = false;
        } else {
            done = false;
        }
    }
    return done ? true : Fail(Error::kInvalidOrSystemFailure);
}

bool Slots::SupportsSparseFiles(FileLayer&, FileRequest& request) {
    const NativePath native(request.path);
    struct statfs volume {};
    if (!native.Valid() || statfs(native.Text(), &volume) != 0) return false;
    request.resultFlag = KeepsHoles(volume.f_type);
    return true;
}

// The bytes free for the caller on the volume of the path's directory part.
bool Slots::GetFreeSpace(FileLayer&, FileRequest& request) {
    const NativePath native(request.path);
    if (!native.Valid()) return Fail(Error::kInvalidOrSystemFailure);
    char directory[PATH_MAX];
    Path::Split(native.Text(), directory, sizeof directory, nullptr, 0);
    struct statvfs volume {};
    if (directory[0] == '\0' || statvfs(directory, &volume) != 0) return Fail(Error::kInvalidOrSystemFailure);
    request.value = static_cast<std::int64_t>(volume.f_bavail) * static_cast<std::int64_t>(volume.f_frsize);
    return true;
}

}  // namespace Quillmar::File::Posix
