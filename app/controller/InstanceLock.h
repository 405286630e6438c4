#pragma once
// The mark that a destination is in use by a running downloader: an
// exclusive lock on a lock file in the user's runtime folder. The kernel
// drops it when the holder ends, however it ends.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Quillmar::App {

// The instance name of a download: the destination folder (the working
// folder when it is empty) joined with the download's name, as one canonical
// path (links resolved as far as the path exists, "." and ".." and repeated or
// trailing separators removed), so that every spelling of one destination
// names one instance. Letter case is kept: folders that differ only in case
// are different folders.
std::string InstanceName(std::string_view directory, std::string_view name);

// The lock file of an instance name. The name is only hashed into the file
// name, so no part of it can steer where the file is made.
std::filesystem::path InstanceLockFile(const std::filesystem::path& folder, std::string_view instanceName);

class InstanceLock {
public:
    enum class Result { Acquired, InUse, Failed };

    // Takes the lock of the instance name in the folder (the user's runtime
    // folder when empty). InUse when another holder has it; Failed (with the
    // reason in error) when the lock file cannot be made.
    static Result TryAcquire(std::string_view instanceName, const std::filesystem::path& folder,
                             std::optional<InstanceLock>& lock, std::string& error);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

private:
    explicit InstanceLock(int handle) : handle_(handle) {}
    int handle_ = -1;
};

}  // namespace Quillmar::App
