#include "archive/storage/StorageLock.h"

#include "core/error/ErrorCodes.h"
#include "core/error/ThreadErrorState.h"
#include "core/string/Format.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>

namespace Quillmar::Storage {
namespace {

constexpr FileOpenMode::Bits kLockOpenMode = FileOpenMode::kRead | FileOpenMode::kWrite | FileOpenMode::kTruncate;
constexpr std::int32_t kLockFailed = 3;
// A holder that removed the file between our open and our lock leaves us a
// lock on a file no one else can find; a few rounds settle such races.
constexpr int kLockAttempts = 4;

// Whether the descriptor's file is still the one the path names.
bool IsStillNamed(int descriptor, std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    struct stat named {
    }, held{};
    return stat(path.c_str(), &named) == 0 && fstat(descriptor, &held) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}

File::FileHandlePtr TryLock(const std::string& path) {
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        File::FileHandlePtr handle = File::OpenOwned(path.c_str(), kLockOpenMode);
        if (handle == nullptr || handle->descriptor < 0) return nullptr;
        if (flock(handle->descriptor, LOCK_EX | LOCK_NB) != 0) return nullptr;
        if (IsStillNamed(handle->descriptor, path)) return handle;
    }
    return nullptr;
}

}  // namespace

File::FileHandlePtr CreateLockFile(std::string_view lockPath) {
    const std::string path(lockPath);
    File::FileHandlePtr handle = TryLock(path);
    if (handle == nullptr) {
        char text[1024];
        String::Format(text, sizeof text, "%s - Fail to create lock: %s", "CreateLockFile", path.c_str());
        Error::Push(kLockFailed, text, Error::kSourceLockFile);
        Error::SetLastError(kLockFailed);
    }
    return handle;
}

StorageLock& StorageLock::operator=(StorageLock&& other) noexcept {
    if (this != &other) {
        Release();
        path_ = std::move(other.path_);
        handle_ = std::move(other.handle_);
    }
    return *this;
}

bool StorageLock::Take() {
    if (!Held()) handle_ = CreateLockFile(path_);
    return Held();
}

void StorageLock::Release() {
    if (!Held()) return;
    // Removed while still locked: an opener that got the old file in between
    // sees that the name no longer leads to it.
    File::Delete(path_.c_str());
    handle_.reset();
}

bool StorageLock::LooksStale(CoreTime now) const {
    FileInfo info;
    if (!File::GetFileInfo(path_.c_str(), info) || info.kind != FileKind::kFile) return true;
    constexpr CoreTime kNanoseconds = 1000000000;
    return now - info.lastWriteTime > kStaleSeconds * kNanoseconds;
}

void StorageLock::Stamp(CoreTime now) {
    if (Held()) File::SetLastWriteTime(handle_.get(), now);
}

}  // namespace Quillmar::Storage
