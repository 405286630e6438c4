#include "core/system/SharedMemory.h"

#include "core/hash/MD5.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Quillmar {
namespace {

// Each object carries its own record locks (they may lie past its end). Open
// file description locks belong to one open object, not to the process, so
// two records of one process count as two users, and the kernel drops them
// when a user dies.
// - The guard serialises the decisions of openers and last closers.
// - Every user holds a read lock on the users byte while it is open.
// - An opener holds a read lock on the openers byte until it is a user, so
//   that a last closer leaves the object to it instead of removing it.
constexpr off_t kGuardByte = 0;
constexpr off_t kUsersByte = 1;
constexpr off_t kOpenersByte = 2;
// Openers retry when the object they opened was removed by its last closer
// before they announced themselves; a few rounds settle any real race.
constexpr int kOpenAttempts = 16;

bool SetLock(int handle, off_t byte, short type, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    while (fcntl(handle, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// The name is predictable, so another local user could have made the object
// first with contents of their choosing.
bool IsOurs(int handle) {
    struct stat status {};
    return fstat(handle, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid();
}

// Whether the name still leads to the object behind handle.
bool IsStillNamed(int handle, const std::string& objectName) {
    int current = shm_open(objectName.c_str(), O_RDONLY, 0);
    if (current < 0) return false;
    struct stat ours {
    }, named{};
    bool same = fstat(handle, &ours) == 0 && fstat(current, &named) == 0 && ours.st_dev == named.st_dev &&
                ours.st_ino == named.st_ino;
    close(current);
    return same;
}

}  // namespace

bool SharedMemory::MakeObjectName(std::string_view path, std::uint32_t size, std::span<char, kObjectNameSize> output) {
    // The whole path counts: two long paths that share a beginning are two objects.
    std::string text(path);
    std::replace(text.begin(), text.end(), '/', '\\');
    text += std::to_string(size);
    MD5Hash digest;
    MD5::HashBuffer(digest.bytes, text.data(), text.size());
    return digest.ToString(output.data(), output.size());
}

SharedMemory::SharedMemory(std::string_view path, std::uint32_t size, std::string objectName)
    : path_(path), size_(size), objectName_(std::move(objectName)) {}

SharedMemory::~SharedMemory() { Release(); }

SharedMemory::OpenResult SharedMemory::Open(std::string_view path, std::uint32_t size,
                                            std::unique_ptr<SharedMemory>& out) {
    out.reset();
    char name[kObjectNameSize];
    if (path.empty() || size == 0 || !MakeObjectName(path, size, name)) return OpenResult::Failed;
    std::unique_ptr<SharedMemory> memory(new SharedMemory(path, size, std::string("/") + name));
    OpenResult result = memory->Attach();
    if (result != OpenResult::Failed) out = std::move(memory);
    return result;
}

void SharedMemory::Close(std::unique_ptr<SharedMemory>& memory) { memory.reset(); }

SharedMemory::OpenResult SharedMemory::Attach() {
    for (int attempt = 0; attempt < kOpenAttempts && handle_ < 0; ++attempt) {
        handle_ = shm_open(objectName_.c_str(), O_RDWR | O_CREAT, 0600);
        if (handle_ < 0) return OpenResult::Failed;
        if (!IsOurs(handle_) || !SetLock(handle_, kOpenersByte, F_RDLCK, true) ||
            !SetLock(handle_, kGuardByte, F_WRLCK, true))
            return OpenResult::Failed;
        if (!IsStillNamed(handle_, objectName_)) {
            close(handle_);
            handle_ = -1;
        }
    }
    if (handle_ < 0) return OpenResult::Failed;

    // Holding the guard: no one else decides or resizes until it is released.
    bool alone = SetLock(handle_, kUsersByte, F_WRLCK, false);
    if (!alone && !SetLock(handle_, kUsersByte, F_RDLCK, false)) return OpenResult::Failed;
    joined_ = true;

    OpenResult result = OpenResult::OpenedExisting;
    if (alone) {
        // No live user: whatever the object holds is left from a dead run.
        if (ftruncate(handle_, 0) != 0 || ftruncate(handle_, size_) != 0) return OpenResult::Failed;
        if (!SetLock(handle_, kUsersByte, F_RDLCK, false)) return OpenResult::Failed;
        result = OpenResult::Created;
    } else {
        struct stat status {};
        if (fstat(handle_, &status) != 0 || status.st_size != static_cast<off_t>(size_)) return OpenResult::Failed;
    }

    void* view = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, handle_, 0);
    if (view == MAP_FAILED) return OpenResult::Failed;
    view_ = view;
    SetLock(handle_, kOpenersByte, F_UNLCK, false);
    SetLock(handle_, kGuardByte, F_UNLCK, false);
    return result;
}

void SharedMemory::Release() {
    if (view_ != nullptr) {
        munmap(view_, size_);
        view_ = nullptr;
    }
    if (handle_ < 0) return;
    // The last user removes the name unless an opener is on its way (which
    // then finds no user and starts the object afresh). A failed Open may
    // still hold the guard and its opener's lock, which taking them again keeps.
    if (joined_ && SetLock(handle_, kGuardByte, F_WRLCK, true) && SetLock(handle_, kUsersByte, F_WRLCK, false) &&
        SetLock(handle_, kOpenersByte, F_WRLCK, false) && IsStillNamed(handle_, objectName_))
        shm_unlink(objectName_.c_str());
    close(handle_);  // drops every lock of this record
    handle_ = -1;
    joined_ = false;
}

}  // namespace Quillmar
