#pragma once
// Repair on demand: damaged ranges are marked missing in the archive's
// storage file, so that the layer below it fetches them again, and read
// once more; a file that stays damaged is purged and reloaded from the
// archives. Every step is logged to "Logs/repair-on-demand.log".

#include <array>
#include <cstdint>
#include <vector>

#include "archive/kavro/ErrorHandler.h"
#include "archive/kvr/KvrFormat.h"

namespace Quillmar::Kavro {

void RepairLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when the archive has no storage file or its storage file is read-only.
bool StorageReadOnly(KvrArchive& archive);

// Marks [offset, offset + length) of the file missing in the storage.
bool MarkOffsetRemote(RepairTarget& target, std::uint64_t offset, std::uint64_t length);
// Marks the range and the file's digest array missing and reads the range
// again into buffer.
bool RepairFile(RepairTarget& target, std::uint8_t* buffer, std::uint64_t offset, std::uint32_t length);
// Purges the file from its archive and reloads the range from the archives.
bool RepairCacheFile(RepairTarget& target, std::uint8_t* buffer, std::uint64_t offset, std::uint32_t length);

// Ranges of the archive's stream (offsets from the start of its file).
bool RepairChunk(KvrArchive& archive, std::uint64_t offset, std::uint64_t length);
// No header where the open demands one; `length` bytes were read there.
bool RepairMissingHeader(KvrArchive& archive, std::uint64_t offset, std::uint64_t length);
// A version-3 header whose digest differs: true when `header` now holds a
// copy read again whose digest matches.
bool HandleKVRHeaderV3Error(KvrArchive& archive, std::uint64_t offset, std::uint64_t length,
                            std::array<std::uint8_t, Kvr::kHeaderSizeV3>& header);
// A table whose digest differs: true when `stored` now holds a copy read
// again that matches `expected`.
bool HandleLoadAndVerify(KvrArchive& archive, std::uint64_t offset, std::vector<std::uint8_t>& stored,
                         const Kvr::Digest& expected);

}  // namespace Quillmar::Kavro
