/*
 * Turns a destination into one canonical name, hashes that into a lock file name and holds an
 * exclusive flock on the file. The open descriptor is the lock: moving an InstanceLock hands it
 * over, and destroying the holder closes it. The file itself stays behind, so its existence says
 * nothing about use.
 */
#include "app/controller/InstanceLock.h"

#include "core/hash/MD5.h"
#include "core/system/UserFolders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace Quillmar::App {
namespace {

std::optional<std::filesystem::path> RuntimeFolder() {
    std::array<char, 4096> folder{};
    if (!System::GetUserFolder(System::UserFolder::Runtime, folder)) return std::nullopt;
    return std::filesystem::path(folder.data());
}

std::string WorkingFolder() {
    std::error_code error;
    return std::filesystem::current_path(error).string();
}

}  // namespace

// Directory "/data/games/" with name "Foo" gives "/data/games/Foo"; an empty directory starts from
// the working folder.
std::string InstanceName(std::string_view directory, std::string_view name) {
    std::filesystem::path path = directory.empty() ? WorkingFolder() : std::string(directory);
    if (path.is_relative()) path = WorkingFolder() / path;
    if (!name.empty()) path /= std::string(name);
    std::error_code error;
    // The weak form is needed because the destination may not exist yet.
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    // Without access to the folders, the path's own spelling is the best there is.
    if (error) canonical = path.lexically_normal();
    std::string text = canonical.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Downloaders exclude each other only if they build the same file name, so a change here separates
// them from those already running. The buffer holds 32 hex digits and the terminator.
std::filesystem::path InstanceLockFile(const std::filesystem::path& folder, std::string_view instanceName) {
    MD5Hash digest;
    MD5::HashBuffer(digest.bytes, instanceName.data(), instanceName.size());
    std::array<char, 33> hex{};
    digest.ToString(hex.data(), hex.size());
    return folder / ("quillmar-instance-" + std::string(hex.data()) + ".lock");
}

InstanceLock::Result InstanceLock::TryAcquire(std::string_view instanceName, const std::filesystem::path& folder,
                                              std::optional<InstanceLock>& lock, std::string& error) {
    // Dropped first, since flock also conflicts between two opens in one process: retaking the
    // same name would report InUse.
    lock.reset();
    std::optional<std::filesystem::path> base = folder.empty() ? RuntimeFolder() : std::optional(folder);
    if (!base) {
        error = "no runtime folder for lock files";
        return Result::Failed;
    }
    const std::filesystem::path file = InstanceLockFile(*base, instanceName);
    // Close-on-exec keeps a launched program from inheriting the descriptor, which would hold the
    // lock after this process ends.
    const int handle = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (handle < 0) {
        error = "cannot open \"" + file.string() + "\": " + std::strerror(errno);
        return Result::Failed;
    }
    int status;
    while ((status = ::flock(handle, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (status != 0) {
        // Saved because close may overwrite errno.
        const int reason = errno;
        ::close(handle);
        if (reason == EWOULDBLOCK) return Result::InUse;
        error = "cannot lock \"" + file.string() + "\": " + std::strerror(reason);
        return Result::Failed;
    }
    lock.emplace(InstanceLock(handle));
    return Result::Acquired;
}

// The source is left with -1, so only one object closes the descriptor.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(handle_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (handle_ >= 0) ::close(handle_);
}

}  // namespace Quillmar::App
