#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "core/error/ErrorCodes.h"
#include "core/file/PosixLayer.h"
#include "core/file/SystemCalls.h"
#include "core/memory/Memory.h"

namespace Quillmar::File::Posix {

namespace {

constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask

// Opens the descriptor of a file. A directory is refused: it is not a file
// to read or write, and every transfer on it would only fail later.
int OpenDescriptor(const char* path, FileOpenMode::Bits mode) {
    const int descriptor = Calls().open(path, TranslateOpenMode(mode), kNewFileMode);
    if (descriptor < 0) return -1;
    struct statx status {};
    if (Calls().statx(descriptor, "", AT_EMPTY_PATH, STATX_TYPE, &status) == 0 && S_ISDIR(status.stx_mode)) {
        Calls().close(descriptor);
        errno = EISDIR;
        return -1;
    }
    return descriptor;
}

// The handle record with the name stored right behind it.
FileHandle* AllocateHandle(const char* name, int descriptor, FileOpenMode::Bits mode) {
    const std::size_t nameSize = std::strlen(name) + 1;
    void* memory = Memory::AllocateTagged(static_cast<std::int64_t>(sizeof(FileHandle) + nameSize), Memory::kZeroFill,
                                          __FILE__, __LINE__, "FileHandle");
    if (memory == nullptr) return nullptr;
    auto* handle = new (memory) FileHandle{};
    char* storedName = reinterpret_cast<char*>(handle + 1);
    std::memcpy(storedName, name, nameSize);
    handle->descriptor = descriptor;
    handle->openMode = mode;
    handle->name = storedName;
    handle->info.name = storedName;
    return handle;
}

void MoveToEnd(FileHandle& handle) {
    if ((handle.openMode & FileOpenMode::kAppend) != 0) Calls().lseek(handle.descriptor, 0, SEEK_END);
}

}  // namespace

int TranslateOpenMode(FileOpenMode::Bits mode) {
    const bool read = (mode & FileOpenMode::kRead) != 0;
    const bool write = (mode & FileOpenMode::kWrite) != 0;
    int flags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
    if ((mode & FileOpenMode::kCreateNew) != 0) {
        flags |= O_CREAT | O_EXCL;
    } else if ((mode & (FileOpenMode::kCreateAlways | FileOpenMode::kTruncate)) != 0) {
        flags |= O_CREAT | O_TRUNC;
    } else if ((mode & FileOpenMode::kOpenExisting) == 0) {
        flags |= O_CREAT;
    }
    if ((mode & FileOpenMode::kWriteThrough) != 0) flags |= O_DSYNC;
    return flags;
}

bool OpenHandle(const char* path, FileOpenMode::Bits mode, FileHandle*& out) {
    if (path == nullptr) return Fail(Error::kInvalidOrSystemFailure);
    const NativePath native(path);
    if (!native.Valid()) return Report(Error::kOpenFailed, "Win32 Open - %s", path);
    const int descriptor = OpenDescriptor(native.Text(), mode);
    if (descriptor < 0) return Report(Error::kOpenFailed, "Win32 Open - %s", native.Text());
    FileHandle* handle = AllocateHandle(native.Text(), descriptor, mode);
    if (handle == nullptr) {
        Calls().close(descriptor);
        return Fail(Error::kInvalidOrSystemFailure);
    }
    RefreshInfo(*handle);
    MoveToEnd(*handle);
    out = handle;
    return true;
}

void CloseHandle(FileHandle* handle) {
    if (handle->descriptor != -1) Calls().close(handle->descriptor);
    handle->~FileHandle();
    Memory::Free(handle);
}

bool Slots::Open(FileLayer&, FileRequest& request) {
    return OpenHandle(request.path, request.openMode, request.handle);
}

bool Slots::Close(FileLayer&, FileRequest& request) {
    if (request.handle == nullptr) return Fail(Error::kInvalidOrSystemFailure);
    CloseHandle(request.handle);
    request.handle = nullptr;
    return true;
}

// Opens the handle's file again with the request's mode added to its own.
// A reopen never creates or empties the file, whatever create bits either
// mode carries: the data of the open file is kept. The new descriptor is
// opened before the old one is closed, so a failed reopen leaves the handle
// as it was.
bool Slots::Reopen(FileLayer&, FileRequest& request) {
    FileHandle* handle = request.handle;
    if (handle == nullptr) return Fail(Error::kInvalidOrSystemFailure);
    const FileOpenMode::Bits combined = request.openMode | (handle->openMode & ~FileOpenMode::kWriteThrough);
    const FileOpenMode::Bits mode = (combined & ~FileOpenMode::kCreateBits) | FileOpenMode::kOpenExisting;
    const int descriptor = OpenDescriptor(handle->name, mode);
    if (descriptor < 0) return Report(Error::kOpenFailed, "Win32 Close");
    if (handle->descriptor != -1) Calls().close(handle->descriptor);
    handle->descriptor = descriptor;
    handle->openMode = mode;
    handle->infoValid = false;
    MoveToEnd(*handle);
    return true;
}

}  // namespace Quillmar::File::Posix
