#pragma once
// The ".lock" companion of a storage file: the process holding it is the one
// that writes the file's bitfield. It is an exclusive flock on the lock file,
// which the kernel drops when the holder dies; only the holder removes the
// file, while it still holds the lock, so it never breaks another's lock.

#include <string>
#include <string_view>

#include "core/file/FileHandlePtr.h"
#include "core/time/CoreTime.h"

namespace Quillmar::Storage {

// Opens the lock file (created or emptied) and takes its lock. Null when
// another holds it or the file cannot be opened: then code 3 is the last
// error and "CreateLockFile - Fail to create lock: <path>" is pushed.
File::FileHandlePtr CreateLockFile(std::string_view lockPath);

class StorageLock {
public:
    // Seconds without a heartbeat after which a holder is taken for gone.
    static constexpr std::int64_t kStaleSeconds = 50;

    StorageLock() = default;
    explicit StorageLock(std::string lockPath) : path_(std::move(lockPath)) {}
    StorageLock(StorageLock&&) = default;
    StorageLock& operator=(StorageLock&& other) noexcept;
    ~StorageLock() { Release(); }

    const std::string& Path() const { return path_; }
    bool Held() const { return handle_ != nullptr; }
    // Takes the lock unless held already.
    bool Take();
    // Removes the lock file and drops the lock, when held.
    void Release();
    // Whether the holder's last heartbeat is older than kStaleSeconds (or
    // there is no lock file at all).
    bool LooksStale(CoreTime now) const;
    // The heartbeat: stamps the lock file with now.
    void Stamp(CoreTime now);

private:
    std::string path_;
    File::FileHandlePtr handle_;
};

}  // namespace Quillmar::Storage
