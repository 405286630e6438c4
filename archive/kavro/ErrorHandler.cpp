/*
 * Reacts to damaged stored data by fetching it again. MakeErrorHandler picks the handler for a
 * file from its open flags, its chunk size and the manager's settings. The repair-on-demand
 * handler gives up on read-only storage for sector tables and MD5 chunks. Otherwise it passes
 * sector tables to RepairFile and sections to RepairCacheFile, and re-reads MD5 chunks itself,
 * logging each step.
 */
#include "archive/kavro/ErrorHandler.h"

#include "archive/kavro/Archive.h"
#include "archive/kavro/Repair.h"

namespace Quillmar::Kavro {

namespace {

long long Signed(std::uint64_t value) { return static_cast<long long>(value); }

constexpr const char* kMD5BlockError = "Quillmar::Kavro::KvrRepairOnDemandErrorHandler::HandleMD5BlockError";

}  // namespace

// buffer, offset and length describe the damaged table and go to RepairFile unchanged; its result
// is the answer.
bool KvrRepairOnDemandErrorHandler::HandleSectorTableError(RepairTarget& target, std::uint8_t* buffer,
                                                           std::uint64_t offset, std::uint32_t length) {
    RepairLog("Detected KVR sector table error: offset = %lld, length = %d\n", Signed(offset),
              static_cast<int>(length));
    if (StorageReadOnly(target.archive)) {
        RepairLog("Could not repair because the storage file is readonly.\n");
        return false;
    }
    return RepairFile(target, buffer, offset, length);
}

// Replaces both the chunk in buffer and its digest in expected, since either may be the damaged
// one. True means only that both were read again: no MD5 is computed here, so the caller has to
// compare them. After a failure at the digest, buffer already holds the new data.
bool KvrRepairOnDemandErrorHandler::HandleMD5BlockError(RepairTarget& target, std::uint8_t* buffer,
                                                        std::uint64_t dataStart, std::uint32_t index,
                                                        std::uint32_t chunkSize, std::uint32_t length,
                                                        Kvr::Digest& expected) {
    RepairLog("Detected corruption for MD5 block #%d, amount = %d\n", static_cast<int>(index),
              static_cast<int>(length));
    RepairLog("Corruption in archive = %s, file = %s\n", target.archive.name.c_str(), target.name.c_str());
    if (StorageReadOnly(target.archive)) return false;

    // Offsets count from the start of the file's stored bytes, and storedOffset is added only for
    // the archive read. Chunk 3 with a chunk size of 0x4000 starts at 0xC000. Widening index first
    // keeps the product in 64 bits.
    const std::uint64_t offset = std::uint64_t{index} * chunkSize;
    // Marking has to come before the read, or the read would return the same local bytes again.
    if (!MarkOffsetRemote(target, offset, length)) {
        RepairLog("MarkOffsetRemote failed to mark the data as remote (block #%d, amount = %d)\n",
                  static_cast<int>(index), static_cast<int>(length));
        PushError(kErrorUnusable, "%s - MarkOffsetRemote error (block #%d, amount = %d)", kMD5BlockError,
                  static_cast<int>(index), static_cast<int>(length));
        return false;
    }
    if (!target.archive.ReadArchived(target.storedOffset + offset, buffer, length)) {
        RepairLog("Failed to re-read data (offset = %lld, length = %u)\n", Signed(offset), length);
        PushError(kErrorUnusable, "%s - Failed to re-read data (offset = %lld, length = %u)", kMD5BlockError,
                  Signed(offset), length);
        return false;
    }
    RepairLog("Succeeded to re-read data (offset = %lld, length = %u)\n", Signed(offset), length);

    // Digests lie one after another from dataStart, 16 bytes each, so chunk 3 has its digest at
    // dataStart + 48.
    const std::uint64_t digestOffset = dataStart + 16ull * index;
    if (!MarkOffsetRemote(target, digestOffset, 16)) {
        RepairLog("MarkOffsetRemote failed to mark the MD5 as remote (block #%d, amount = %d)\n",
                  static_cast<int>(index), static_cast<int>(length));
        PushError(kErrorUnusable, "%s - Failed to mark the MD5 as remote (block #%d, amount = %d)", kMD5BlockError,
                  static_cast<int>(index), static_cast<int>(length));
        return false;
    }
    if (!target.archive.ReadArchived(target.storedOffset + digestOffset, expected.data(), expected.size())) {
        RepairLog("Failed to re-read MD5 (offset = %lld, length = %ud)\n", Signed(digestOffset), 16u);
        PushError(kErrorUnusable, "%s - Failed to re-read data (offset = %lld, length = %u)", kMD5BlockError,
                  Signed(digestOffset), 16u);
        return false;
    }
    RepairLog("Succeeded to re-read MD5 (offset = %lld, length = %u)\n", Signed(digestOffset), 16u);
    return true;
}

// Unlike the two handlers above, makes no read-only check of its own and logs nothing before
// handing over.
bool KvrRepairOnDemandErrorHandler::HandleSectionError(RepairTarget& target, std::uint8_t* buffer, std::uint64_t offset,
                                                       std::uint32_t length) {
    return RepairCacheFile(target, buffer, offset, length);
}

// The order matters: kFileCollectBadSectors wins even where repair on demand would apply. Without
// that flag, a chunk size of 0 or disabled repairs gives the base handler. The result is never
// null.
std::unique_ptr<KvrErrorHandler> MakeErrorHandler(std::uint32_t flags, std::uint32_t rawChunkSize) {
    if (flags & kFileCollectBadSectors) return std::make_unique<KvrStandaloneRepairErrorHandler>();
    if (rawChunkSize > 0 && !KvrArchiveManager::Instance().Settings().repairDisabled)
        return std::make_unique<KvrRepairOnDemandErrorHandler>();
    return std::make_unique<KvrErrorHandler>();
}

}  // namespace Quillmar::Kavro
