#pragma once
// Reserving disk space for a file before it is written: the fast way asks
// the file system for zeroed extents, the slow way writes zeros in chunks
// and reports its progress. Neither ever shortens a longer file.

#include "core/file/FileTypes.h"
#include "core/file/ProgressParams.h"

namespace Quillmar::File {

// Chunk bounds of the slow way.
inline constexpr std::int32_t kMinPreallocationChunk = 1000000;
inline constexpr std::int32_t kMaxPreallocationChunk = 100000000;

// The fast way when the handle's open mode allows it; when that fails or is
// not allowed, the slow way when allowed; otherwise false without a code.
bool Preallocate(FileHandle* handle, Storage::ProgressParams* params);

// Allocates the file's space up to the target with fallocate, which reads
// back as zeros; status 4 on success, code 7 on failure.
bool PreallocateFast(FileHandle* handle, Storage::ProgressParams* params);

// Writes zeros from the current end of the file to the target in chunks of
// the clamped chunk size, calling the progress callback after each; status
// 3 when the file reaches the target, 5 when the callback asks to stop
// (code 9 then, as for every failure).
bool PreallocateSlow(FileHandle* handle, Storage::ProgressParams* params);

}  // namespace Quillmar::File
