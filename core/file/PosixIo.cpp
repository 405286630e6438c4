#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "core/error/ErrorCodes.h"
#include "core/file/PosixLayer.h"
#include "core/file/SystemCalls.h"

namespace Quillmar::File::Posix {

namespace {

constexpr std::int64_t kCurrentPosition = -1;

struct Transfer {
    std::uint32_t done = 0;
    bool failed = false;
    int error = 0;  // errno of the failing call
};

// Reads until `want` bytes are in, the end of the file is reached or the
// system fails; a short read by the system is not the end of the file.
Transfer ReadFully(int descriptor, void* buffer, std::uint32_t want, std::int64_t offset) {
    Transfer result;
    auto* bytes = static_cast<std::byte*>(buffer);
    while (result.done < want) {
        const std::size_t asked = want - result.done;
        const ssize_t got = offset == kCurrentPosition
                                ? Calls().read(descriptor, bytes + result.done, asked)
                                : Calls().pread(descriptor, bytes + result.done, asked, offset + result.done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result.failed = true;
            break;
        }
        if (got == 0) break;
        result.done += static_cast<std::uint32_t>(got);
    }
    return result;
}

// Writes until every byte is out. A system that accepts no byte at all
// counts as failed, so the loop always ends.
Transfer WriteFully(int descriptor, const void* buffer, std::uint32_t want, std::int64_t offset) {
    Transfer result;
    const auto* bytes = static_cast<const std::byte*>(buffer);
    while (result.done < want) {
        const std::size_t asked = want - result.done;
        const ssize_t put = offset == kCurrentPosition
                                ? Calls().write(descriptor, bytes + result.done, asked)
                                : Calls().pwrite(descriptor, bytes + result.done, asked, offset + result.done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            result.failed = true;
            result.error = put < 0 ? errno : 0;
            break;
        }
        result.done += static_cast<std::uint32_t>(put);
    }
    return result;
}

bool IsDiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

bool HasDescriptor(const FileHandle* handle) { return handle != nullptr && handle->descriptor != -1; }

int WhenceOf(std::uint32_t origin) {
    return origin == kFromBegin ? SEEK_SET : origin == kFromCurrent ? SEEK_CUR : SEEK_END;
}

bool ReadFailed(const FileHandle& handle, std::uint32_t want, std::uint32_t done) {
    return Report(Error::kReadFailed, "Win32 Read - %s %u %u", handle.name, want, done);
}

// A read at `offset` and beyond, or a request for the current position.
bool ReadRequest(FileRequest& request, std::int64_t offset) {
    FileHandle* handle = request.handle;
    if (!HasDescriptor(handle)) {
        if (handle == nullptr) return Fail(Error::kInvalidOrSystemFailure);
        return Report(Error::kInvalidOrSystemFailure, "Win32 Execute - %s", handle->name);
    }
    const std::uint32_t want = request.count;
    if (want == 0) return true;
    const Transfer transfer = ReadFully(handle->descriptor, request.buffer, want, offset);
    request.count = transfer.done;
    if (transfer.failed) return ReadFailed(*handle, want, transfer.done);
    if (transfer.done != 0 || offset == kCurrentPosition) return true;

    // Nothing at all at the offset: the end of the file when the offset is
    // the size, a failed read when it lies beyond.
    std::int64_t size = 0;
    if (CurrentSize(handle->descriptor, size) && offset <= size) {
        Report(Error::kEndOfFile, "Win32 Read - End of File - %s", handle->name);
        return true;
    }
    return ReadFailed(*handle, want, 0);
}

bool WriteRequest(FileRequest& request, std::int64_t offset) {
    FileHandle* handle = request.handle;
    if (!HasDescriptor(handle)) return Fail(Error::kInvalidOrSystemFailure);
    const std::uint32_t want = request.count;
    if (want == 0) return true;
    handle->infoValid = false;
    const Transfer transfer = WriteFully(handle->descriptor, request.buffer, want, offset);
    request.count = transfer.done;
    // A full disk keeps its own code, so that callers can tell the user the
    // disk is full rather than that writing failed for an unknown reason.
    if (transfer.failed)
        return Report(IsDiskFull(transfer.error) ? Error::kDiskFull : Error::kWriteFailed, "Win32 Write - %s",
                      handle->name);
    return true;
}

}  // namespace

bool CurrentSize(int descriptor, std::int64_t& size) {
    struct statx status {};
    if (Calls().statx(descriptor, "", AT_EMPTY_PATH, STATX_SIZE, &status) != 0) return false;
    size = static_cast<std::int64_t>(status.stx_size);
    return true;
}

bool ReadAtHandle(FileHandle& handle, void* buffer, std::int64_t offset, std::uint32_t& count) {
    FileRequest request;
    request.handle = &handle;
    request.buffer = buffer;
    request.count = count;
    const bool result = ReadRequest(request, offset);
    count = request.count;
    return result;
}

bool WriteAtHandle(FileHandle& handle, const void* buffer, std::int64_t offset, std::uint32_t& count) {
    FileRequest request;
    request.handle = &handle;
    request.buffer = const_cast<void*>(buffer);
    request.count = count;
    const bool result = WriteRequest(request, offset);
    count = request.count;
    return result;
}

bool Slots::Read(FileLayer&, FileRequest& request) { return ReadRequest(request, kCurrentPosition); }

bool Slots::ReadAt(FileLayer&, FileRequest& request) {
    if (request.value < 0) return Fail(Error::kInvalidOrSystemFailure);
    return ReadRequest(request, request.value);
}

bool Slots::Write(FileLayer&, FileRequest& request) { return WriteRequest(request, kCurrentPosition); }

bool Slots::WriteAt(FileLayer&, FileRequest& request) {
    if (request.value < 0) return Fail(Error::kInvalidOrSystemFailure);
    return WriteRequest(request, request.value);
}

bool Slots::Flush(FileLayer&, FileRequest& request) {
    if (!HasDescriptor(request.handle) || Calls().fsync(request.handle->descriptor) != 0) {
        return Fail(Error::kInvalidOrSystemFailure);
    }
    return true;
}

bool Slots::GetPosition(FileLayer&, FileRequest& request) {
    if (!HasDescriptor(request.handle)) return Fail(Error::kInvalidOrSystemFailure);
    const off_t position = Calls().lseek(request.handle->descriptor, 0, SEEK_CUR);
    if (position < 0) return Fail(Error::kInvalidOrSystemFailure);
    request.value = position;
    return true;
}

bool Slots::SetPosition(FileLayer&, FileRequest& request) {
    if (!HasDescriptor(request.handle)) return Fail(Error::kInvalidOrSystemFailure);
    const off_t position = Calls().lseek(request.handle->descriptor, request.value, WhenceOf(request.originOrFlags));
    if (position < 0) return Fail(IsDiskFull(errno) ? Error::kDiskFull : Error::kInvalidOrSystemFailure);
    request.value = position;
    return true;
}

// Cuts or extends the file to the size given from the origin; the current
// position stays where it was.
bool Slots::SetEndOfFile(FileLayer&, FileRequest& request) {
    FileHandle* handle = request.handle;
    if (!HasDescriptor(handle)) return Fail(Error::kInvalidOrSystemFailure);
    std::int64_t base = 0;
    if (request.originOrFlags == kFromCurrent) {
        base = Calls().lseek(handle->descriptor, 0, SEEK_CUR);
        if (base < 0) return Fail(Error::kInvalidOrSystemFailure);
    } else if (request.originOrFlags != kFromBegin && !CurrentSize(handle->descriptor, base)) {
        return Fail(Error::kInvalidOrSystemFailure);
    }
    std::int64_t target = 0;
    if (__builtin_add_overflow(base, request.value, &target) || target < 0) {
        return Fail(Error::kInvalidOrSystemFailure);
    }
    handle->infoValid = false;
    if (Calls().ftruncate(handle->descriptor, target) != 0) {
        return Fail(IsDiskFull(errno) ? Error::kDiskFull : Error::kInvalidOrSystemFailure);
    }
    return true;
}

// Linux files may always have holes: the handle only remembers that holes
// are wanted, and with zero content the whole content is deallocated.
bool Slots::SetSparse(FileLayer&, FileRequest& request) {
    FileHandle* handle = request.handle;
    std::int64_t size = 0;
    if (!HasDescriptor(handle) || !CurrentSize(handle->descriptor, size)) return false;
    if (request.zeroContent && size > 0) {
        handle->infoValid = false;
        if (Calls().fallocate(handle->descriptor, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
            return false;
        }
    }
    handle->sparse = true;
    return true;
}

// Deallocates a range of a sparse file; it reads back as zeros.
bool Slots::ZeroRange(FileLayer&, FileRequest& request) {
    FileHandle* handle = request.handle;
    if (!HasDescriptor(handle) || !handle->sparse) return false;
    if (request.value < 0 || request.length <= 0) return false;
    handle->infoValid = false;
    return Calls().fallocate(handle->descriptor, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, request.value,
                             request.length) == 0;
}

}  // namespace Quillmar::File::Posix
