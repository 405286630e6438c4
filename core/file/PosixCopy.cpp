/*
 * Copies a file through two handles with positioned reads and writes. CopyFile opens both ends,
 * asks the source's descriptor for its size and lets CopyContent move the bytes through one
 * buffer. Once both ends are open, any failure removes the destination.
 */
#include <unistd.h>

#include <algorithm>

#include "core/error/ErrorCodes.h"
#include "core/error/ThreadErrorState.h"
#include "core/file/PosixLayer.h"
#include "core/memory/Memory.h"

namespace Quillmar::File::Posix {

namespace {

constexpr std::int64_t kCopyChunk = 10485760;  // 10 MiB

constexpr FileOpenMode::Bits kSourceMode = FileOpenMode::kOpenExisting | FileOpenMode::kShareRead | FileOpenMode::kRead;
constexpr FileOpenMode::Bits kReplaceMode = FileOpenMode::kTruncate | FileOpenMode::kWrite;
constexpr FileOpenMode::Bits kNewMode = FileOpenMode::kTruncate | FileOpenMode::kCreateNew | FileOpenMode::kWrite;

// Moves the source's bytes, as many as it had when it was opened. A source
// that shrinks meanwhile ends the copy as a failed read rather than an
// endless loop at its new end.
bool CopyContent(FileHandle& source, FileHandle& destination, std::int64_t size) {
    if (size == 0) return true;
    // A small file gets a buffer of its own size. A file of 26214400 bytes moves as 10485760,
    // 10485760 and 5242880.
    const std::int64_t chunk = std::min(size, kCopyChunk);
    void* buffer = Memory::Allocate(chunk);
    if (buffer == nullptr) return Fail(Error::kInvalidOrSystemFailure);
    bool copied = true;
    for (std::int64_t offset = 0; offset < size && copied;) {
        const auto want = static_cast<std::uint32_t>(std::min(size - offset, chunk));
        // Goes in as the bytes wanted and comes back as the bytes read, so the write sends just
        // those.
        std::uint32_t count = want;
        if (!ReadAtHandle(source, buffer, offset, count)) {
            copied = false;
        } else if (count == 0) {
            // A read exactly at the end of the file succeeds with a count of 0, so it has to be
            // turned into a failure here.
            copied = Report(Error::kReadFailed, "Win32 Read - %s %u %u", source.name, want, 0u);
        } else if (!WriteAtHandle(destination, buffer, offset, count)) {
            copied = false;
        } else {
            offset += count;
        }
    }
    Memory::Free(buffer);
    return copied;
}

}  // namespace

bool CopyFile(const char* sourcePath, const char* destinationPath, bool overwrite) {
    FileHandle* source = nullptr;
    if (!OpenHandle(sourcePath, kSourceMode, source)) return Fail(Error::kCopySourceNotOpened);
    FileHandle* destination = nullptr;
    if (!OpenHandle(destinationPath, overwrite ? kReplaceMode : kNewMode, destination)) {
        // The destination is not unlinked on this path: without overwrite, the open may have
        // failed because a file was already there.
        CloseHandle(source);
        return Fail(Error::kOpenFailed);
    }
    std::int64_t size = 0;
    const bool copied = CurrentSize(source->descriptor, size) ? CopyContent(*source, *destination, size)
                                                              : Fail(Error::kInvalidOrSystemFailure);
    // Has to come before CloseHandle, which frees the handle the name is read from.
    if (!copied) unlink(destination->name);
    CloseHandle(source);
    CloseHandle(destination);
    return copied;
}

bool Slots::Copy(FileLayer&, FileRequest& request) {
    return CopyFile(request.path, request.secondPath, request.overwrite);
}

}  // namespace Quillmar::File::Posix
