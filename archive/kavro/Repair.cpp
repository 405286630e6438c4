/*
 * Tries to get good bytes for damaged archive ranges by marking them missing in the storage file
 * under the archive's stream and then reading them again. RepairFile and RepairCacheFile work on a
 * range inside one archived file, described by a RepairTarget; the header and table handlers work
 * on stream offsets and mark through RepairChunk. When marking fails, RepairFile falls back to
 * RepairCacheFile, which purges the file and loads it anew. HandleKVRHeaderV3Error and
 * HandleLoadAndVerify accept a re-read copy only once its MD5 digest matches. Marking must come
 * before the re-read, or the same bytes could come back.
 */
#include "archive/kavro/Repair.h"

#include <cstdarg>
#include <cstring>

#include "archive/kavro/Archive.h"
#include "archive/kavro/ArchiveStream.h"
#include "archive/kvr/KvrLayout.h"
#include "archive/kvr/KvrTables.h"
#include "core/hash/MD5.h"
#include "core/log/Log.h"
#include "core/string/String.h"

namespace Quillmar::Kavro {

namespace {

constexpr const char* kRepairLogName = "Logs/repair-on-demand.log";
// One marking is followed by up to three reads; the range is not marked again between the rounds.
constexpr int kRereadRounds = 3;

// These casts serve the %lld and %d of the message formats. A length above 2147483647 prints as a
// different number, but the range that is marked or read is not affected.
long long Signed(std::uint64_t value) { return static_cast<long long>(value); }
int Int(std::uint64_t value) { return static_cast<int>(value); }

// Marks a range of the archive's stream missing in its storage file.
bool MarkStreamRemote(KvrArchive& archive, std::uint64_t position, std::uint64_t length) {
    // Without a storage file nothing can be marked, and the caller gets the same false as for a
    // marking that failed.
    Storage::BackingStore* storage = archive.stream->StorageFile();
    if (storage == nullptr || !storage->MarkRangeMissing(position, length)) return false;
    // The cache is released after the marking, so that the next read goes to the storage file and
    // is not answered with damaged bytes kept in memory.
    archive.stream->ReleaseCache();
    return true;
}

bool ReadStream(KvrArchive& archive, std::uint64_t position, void* buffer, std::uint64_t length) {
    // Comparing length with the space that is left avoids the overflow of position + length. With
    // a stream of 1000 bytes, position 900 and length 200 fail because 200 is more than 100. The
    // subtraction relies on the first test, the cast on the UINT32_MAX test.
    return position <= archive.stream->Size() && length <= archive.stream->Size() - position && length <= UINT32_MAX &&
           archive.stream->ReadAt(position, buffer, static_cast<std::uint32_t>(length));
}

bool IsWav(const std::string& name) {
    // The length test comes first because a name under four characters would put the pointer
    // before its start.
    return name.size() >= 4 && String::EqualI(name.c_str() + name.size() - 4, ".wav");
}

// The entry leaves its archive when the archive may drop entries (opened
// for writing, or with flag 0x10000).
bool PurgeFromArchive(RepairTarget& target) { return KFilePurgeFile(target.archive.id, target.name.c_str(), 0) == 1; }

std::string Hex(const Kvr::Digest& digest) {
    MD5Hash hash{digest};
    // Room for the 32 hex digits of a 16-byte digest and the terminating zero.
    char text[33];
    hash.ToString(text, sizeof text);
    return text;
}

}  // namespace

void RepairLog(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Log::VPrintf(0, kRepairLogName, format, arguments);
    va_end(arguments);
}

bool StorageReadOnly(KvrArchive& archive) {
    Storage::BackingStore* storage = archive.stream->StorageFile();
    // A missing storage file counts as read-only, so RepairMissingHeader and HandleLoadAndVerify
    // give up before they try to mark anything.
    return storage == nullptr || storage->IsReadOnly();
}

bool MarkOffsetRemote(RepairTarget& target, std::uint64_t offset, std::uint64_t length) {
    // Turns an offset within the file into one within the stream: a header at 512, a file stored
    // at 4096 and offset 100 give 4708. The messages below keep the offset within the file.
    const std::uint64_t position = target.archive.headerOffset + target.storedOffset + offset;
    if (MarkStreamRemote(target.archive, position, length)) {
        RepairLog("Succeeded to mark data (offset = %lld, length = %d) remote \n", Signed(offset), Int(length));
        return true;
    }
    RepairLog("Failed to mark data (offset = %lld, length = %d) remote \n", Signed(offset), Int(length));
    PushError(kErrorUnusable, "%s -  Failed to mark data (offset = %lld, length = %d) remote", "MarkOffsetRemote",
              Signed(offset), Int(length));
    return false;
}

bool RepairFile(RepairTarget& target, std::uint8_t* buffer, std::uint64_t offset, std::uint32_t length) {
    RepairLog("Detected corruption of %s in section: offset = %lld, length = %d\n", target.name.c_str(), Signed(offset),
              Int(length));
    // The range, and with it the file's whole digest array after its data.
    bool marked = MarkOffsetRemote(target, offset, length);
    std::uint64_t dataSize = 0, chunkCount = 0;
    // With a dataSize of 9000 and 3 chunks this marks the 48 bytes from offset 9000, 16 for each
    // digest. If ChunkLayout gives no layout, marking the range alone is enough to go on.
    if (marked && Kvr::ChunkLayout(target.storedSize, target.fileSize, target.chunkSize, dataSize, chunkCount))
        marked = MarkOffsetRemote(target, dataSize, 16 * chunkCount);
    if (!marked) {
        RepairLog("Failed to make remote the section: offset = %lld, length = %d\n", Signed(offset), Int(length));
        PushError(kErrorUnusable, "%s - Failed to make remote the section: offset = %lld, length = %d", "RepairFile",
                  Signed(offset), Int(length));
        return RepairCacheFile(target, buffer, offset, length);
    }
    RepairLog("Successfully made remote the section: offset = %lld, length = %d\n", Signed(offset), Int(length));
    for (int round = 0; round < kRereadRounds; ++round) {
        // The position is passed without headerOffset, unlike the stream position that
        // MarkOffsetRemote builds. The first read that succeeds ends the repair.
        if (target.archive.ReadArchived(target.storedOffset + offset, buffer, length)) {
            RepairLog("Successfully re-read the bad section: offset = %lld, length = %d\n", Signed(offset),
                      Int(length));
            return true;
        }
        PushError(kErrorUnusable, "%s - Failed to re-read the bad section: offset = %lld, length = %d", "RepairFile",
                  Signed(offset), Int(length));
        RepairLog("Failed to re-read the bad section: offset = %lld, length = %d\n", Signed(offset), Int(length));
    }
    return false;
}

bool RepairCacheFile(RepairTarget& target, std::uint8_t* buffer, std::uint64_t offset, std::uint32_t length) {
    const char* name = target.name.c_str();
    // The purge comes before the reload, which could otherwise find the damaged entry again.
    const bool purged = PurgeFromArchive(target);
    if (IsWav(target.name)) {
        if (purged)
            RepairLog("Deleted and skipped reloading cached WAV file %s\n", name);
        else
            PushError(kErrorUnusable, "%s -  Failed to delete %s", "RepairCacheFile", name);
        // A WAV file ends here with false whether or not it was purged, and the caller's buffer
        // stays as it was.
        return false;
    }
    if (!purged) {
        RepairLog("Failed to delete %s\n", name);
        PushError(kErrorUnusable, "%s -  Error in deleting %s", "RepairCacheFile", name);
        return false;
    }
    RepairLog("Successfully deleted %s\n", name);
    // The whole file comes back from whichever archive holds it now; only
    // the failed read's range goes into its buffer.
    void* whole = nullptr;
    std::uint32_t size = 0;
    const bool loaded = KFileLoadFile(0, name, whole, &size, 0, 0);
    // The test offset <= size keeps the unsigned subtraction from wrapping. For a reloaded file of
    // 1000 bytes, offset 900 with length 100 fits and length 101 does not; a copy that is too
    // short counts as a failed reload.
    const bool fits = loaded && offset <= size && length <= size - offset;
    if (fits) std::memcpy(buffer, static_cast<const std::uint8_t*>(whole) + offset, length);
    // The loaded copy is released even when the range did not fit, since this function owns it
    // from the load on.
    if (loaded) KFileUnloadFile(whole);
    if (fits) {
        RepairLog("Successfully reloaded %s\n", name);
        return true;
    }
    RepairLog("Failed to reload %s\n", name);
    PushError(kErrorUnusable, "%s -  Failed to reload %s ", "RepairCacheFile", name);
    return false;
}

bool RepairChunk(KvrArchive& archive, std::uint64_t offset, std::uint64_t length) {
    RepairLog("Detected bad section: offset = %lld, length = %d\n", Signed(offset), Int(length));
    // Success here means that the range is marked, not that good bytes were read. Reading again
    // and checking are left to the caller.
    if (MarkStreamRemote(archive, offset, length)) {
        RepairLog("Repaired bad section: offset = %lld, length = %d\n", Signed(offset), Int(length));
        return true;
    }
    RepairLog("Failed to repair bad section: offset = %lld, length = %d\n", Signed(offset), Int(length));
    PushError(kErrorUnusable, "%s - Failed to repair bad section: offset = %lld, length = %d", "RepairChunk",
              Signed(offset), Int(length));
    return false;
}

bool RepairMissingHeader(KvrArchive& archive, std::uint64_t offset, std::uint64_t length) {
    RepairLog("Detected Kavro header error: offset = %lld, length = %d\n", Signed(offset), Int(length));
    if (length < 32) return false;
    if (StorageReadOnly(archive)) {
        RepairLog("Could not repair because the storage file is readonly.\n");
        return false;
    }
    // True asks the caller to read the header again; nothing has been read or verified at this
    // point.
    return RepairChunk(archive, offset, length);
}

bool HandleKVRHeaderV3Error(KvrArchive& archive, std::uint64_t offset, std::uint64_t length,
                            std::array<std::uint8_t, Kvr::kHeaderSizeV3>& header) {
    RepairLog("Detected Kavro v3 header error: offset = %lld, length = %d\n", Signed(offset), Int(length));
    // Just the header's own bytes are marked, even when length is larger.
    if (length < Kvr::kHeaderSizeV3 || !RepairChunk(archive, offset, Kvr::kHeaderSizeV3)) return false;
    for (int round = 0; round < kRereadRounds; ++round) {
        // The size field must reach past the digest, which ends at byte 192 + 16 = 208, so 207 is
        // refused and 208 passes. These tests come before the hashing, and a copy that fails them
        // uses up a round.
        if (ReadStream(archive, offset, header.data(), header.size()) &&
            Kvr::Read16(header.data() + Kvr::HeaderField::kVersion) > 1 &&
            Kvr::Read32(header.data() + Kvr::HeaderField::kHeaderSize) > 207) {
            Kvr::Digest actual;
            // The digest covers the first 192 bytes and is stored right behind them, so it is not
            // part of what it covers. After a false result, header may hold the last copy that
            // failed.
            MD5::HashBuffer(actual, header.data(), 192);
            if (std::memcmp(actual.data(), header.data() + 192, 16) == 0) {
                RepairLog("Successfully re-read and verify the bad kvr header: offset = %lld, length = %d\n",
                          Signed(offset), Int(length));
                return true;
            }
        }
        PushError(kErrorUnusable, "%s - Failed to re-read and verify the bad kvr header: offset = %lld, length = %d",
                  "Quillmar::Kavro::KvrRepairOnDemandErrorHandler::HandleKVRHeaderV3Error", Signed(offset),
                  Int(length));
        RepairLog("Failed to re-read and verify the bad kvr header: offset = %lld, length = %d\n", Signed(offset),
                  Int(length));
    }
    return false;
}

bool HandleLoadAndVerify(KvrArchive& archive, std::uint64_t offset, std::vector<std::uint8_t>& stored,
                         const Kvr::Digest& expected) {
    // The size of stored sets how much is marked and read. The vector keeps that size, and each
    // round overwrites its content, so after a false result it must not be used as a table.
    const auto length = static_cast<std::uint64_t>(stored.size());
    RepairLog("Detected Kavro B/H table error: offset = %lld, length = %d\n", Signed(offset), Int(length));
    if (StorageReadOnly(archive)) {
        RepairLog("Could not repair because the storage file is readonly.\n");
        return false;
    }
    if (!RepairChunk(archive, offset, length)) return false;
    for (int round = 0; round < kRereadRounds; ++round) {
        if (ReadStream(archive, offset, stored.data(), length)) {
            Kvr::Digest actual;
            MD5::HashBuffer(actual, stored.data(), stored.size());
            if (actual == expected) {
                RepairLog("Successfully re-read and verify the bad section: offset = %lld, length = %d\n",
                          Signed(offset), Int(length));
                return true;
            }
            // Both digests are reported for a copy that was read but differs; a read that fails
            // outright gets just the log line below.
            PushError(kErrorUnusable, "%s - fail md5 verification %s %s", "HandleLoadAndVerify", Hex(actual).c_str(),
                      Hex(expected).c_str());
        }
        RepairLog("Failed to re-read and verify the bad section: offset = %lld, length = %d\n", Signed(offset),
                  Int(length));
    }
    return false;
}

}  // namespace Quillmar::Kavro
