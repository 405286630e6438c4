/*
 * Grows a file to a target size ahead of its data, with a single fallocate call or by writing
 * zeros through WriteAt. Preallocate picks the way from the handle's open mode and falls through
 * from fast to slow. Both ways check their arguments with IsUsable and record success in
 * params->status, which a stopping callback also sets. A slow run that fails or is stopped leaves
 * the zeros written so far in the file.
 */
#include "core/file/Preallocate.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "core/error/ErrorCodes.h"
#include "core/file/File.h"
#include "core/file/PosixLayer.h"
#include "core/file/SystemCalls.h"
#include "core/memory/Memory.h"

namespace Quillmar::File {

namespace {

using Posix::Fail;
using Posix::Report;

// The target is unsigned but is used as a signed offset. Above INT64_MAX it would turn negative,
// and both ways would take it for nothing to do and claim success.
bool IsUsable(const FileHandle* handle, const Storage::ProgressParams* params) {
    return handle != nullptr && handle->descriptor != -1 && params != nullptr &&
           params->targetSize <= static_cast<std::uint64_t>(INT64_MAX);
}

// Writes zeros from `current` up to the target; false with the failure
// reported.
bool FillWithZeros(FileHandle& handle, Storage::ProgressParams& params, std::int64_t current, const void* zeros,
                   std::int32_t chunk) {
    const auto target = static_cast<std::int64_t>(params.targetSize);
    while (current < target) {
        // The minimum is taken in 64 bits, before narrowing. Growing from 0 to 2500000 with a
        // chunk of 1000000 writes 1000000, 1000000 and then 500000.
        std::uint32_t count = static_cast<std::uint32_t>(std::min<std::int64_t>(target - current, chunk));
        // The count goes in above 0, so a 0 afterwards means no progress, and going on would loop
        // forever.
        if (!WriteAt(&handle, zeros, current, count, 0) || count == 0) {
            return Report(Error::kSlowPreallocationFailed, "PreallocateSlow - filewrite - %s", handle.name);
        }
        current += count;
        // The callback also runs after the last chunk, so a refusal there still counts as stopped
        // although the target is reached.
        if (params.callback != nullptr && !params.callback(current, params.callbackObject)) {
            params.status = Storage::ProgressParams::kStopped;
            return Report(Error::kSlowPreallocationFailed, "PreallocateSlow - canceled - %s", handle.name);
        }
    }
    return true;
}

}  // namespace

bool Preallocate(FileHandle* handle, Storage::ProgressParams* params) {
    if (handle == nullptr || params == nullptr) return Fail(Error::kInvalidOrSystemFailure);
    const FileOpenMode::Bits mode = handle->openMode;
    if ((mode & FileOpenMode::kAllowFastPreallocation) != 0 && PreallocateFast(handle, params)) return true;
    if ((mode & FileOpenMode::kAllowSlowPreallocation) != 0) return PreallocateSlow(handle, params);
    return false;
}

// Mode 0 of fallocate allocates zeroed extents and grows the size to the
// target; the unwritten space never shows what the disk held before.
bool PreallocateFast(FileHandle* handle, Storage::ProgressParams* params) {
    if (!IsUsable(handle, params)) return Fail(Error::kFastPreallocationFailed);
    const auto target = static_cast<std::int64_t>(params->targetSize);
    // fallocate rejects a length of 0, so a target of 0 skips the call and succeeds.
    if (target > 0 && Posix::Calls().fallocate(handle->descriptor, 0, 0, target) != 0) {
        return Report(Error::kFastPreallocationFailed, "PreallocateFast/Win - setendoffile - err %d - %s", errno,
                      handle->name);
    }
    // The size may have grown, so the cached info no longer holds.
    handle->infoValid = false;
    params->status = Storage::ProgressParams::kFastPreallocationDone;
    return true;
}

bool PreallocateSlow(FileHandle* handle, Storage::ProgressParams* params) {
    if (!IsUsable(handle, params)) return Fail(Error::kSlowPreallocationFailed);
    // A chunk size of 4096, 0 or less is raised to 1000000. One zeroed buffer of this size serves
    // every write.
    const std::int32_t chunk = std::clamp(params->chunkSize, kMinPreallocationChunk, kMaxPreallocationChunk);
    void* zeros = Memory::AllocateFlags(chunk, Memory::kZeroFill);
    if (zeros == nullptr) return Report(Error::kSlowPreallocationFailed, "PreallocateSlow - memory - %s", handle->name);
    std::int64_t current = 0;
    // Filling starts at the present end, so existing data is not overwritten. The result is kept
    // in a variable so that the buffer is freed on success and failure alike.
    const bool filled = Posix::CurrentSize(handle->descriptor, current)
                            ? FillWithZeros(*handle, *params, current, zeros, chunk)
                            : Fail(Error::kSlowPreallocationFailed);
    Memory::Free(zeros);
    if (!filled) return false;
    // A file already longer than the target is kept whole: it holds the space.
    params->status = Storage::ProgressParams::kSlowPreallocationFilled;
    return true;
}

}  // namespace Quillmar::File
