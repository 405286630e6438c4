/*
 * Finds an archive's header, loads its tables and keeps the process-wide ordered list of archives.
 * SearchHeader has to succeed first: it sets the header, its offset and the archive's end, from
 * which ReadArchived takes its origin and bounds. LoadTables then reads the hash, block and
 * optional extended tables through ReadTable and lets the attributes file complete the blocks.
 * Unless the settings disable repair, a header or table that fails its digest is handed to the
 * repair functions before it is given up.
 */
#include "archive/kavro/Archive.h"

#include <algorithm>
#include <cstdarg>

#include "archive/kavro/ArchivedFile.h"
#include "archive/kavro/Repair.h"
#include "archive/kvr/KvrSpecialFiles.h"
#include "archive/kvr/KvrTables.h"
#include "core/debug/Debug.h"
#include "core/error/ErrorCodes.h"
#include "core/error/ThreadErrorState.h"
#include "core/file/File.h"
#include "core/string/Format.h"
#include "core/system/ProgramPaths.h"

namespace Quillmar::Kavro {

namespace {

// One code for the whole process, not one per thread: a failure elsewhere may replace it before it
// is read.
std::atomic<std::int32_t> lastError{0};

constexpr std::uint64_t kWindowSize = 4096;
constexpr std::uint64_t kMinimumHeader = 44;

std::uint64_t RoundUp(std::uint64_t value) {
    return (value + Kvr::kPlacementAlignment - 1) / Kvr::kPlacementAlignment * Kvr::kPlacementAlignment;
}

void PutTableError(const char* format, const std::string& name) {
    char text[1024];
    String::Format(text, sizeof text, format, name.c_str());
    Debug::PutError(text);
}

// A window of the archive's file, read 4096 bytes at a time.
class Window {
public:
    explicit Window(const KvrArchive& archive) : archive_(archive) {}

    // The bytes available at position (up to `wanted`), or an empty span.
    std::span<const std::uint8_t> At(std::uint64_t position, std::uint64_t wanted) {
        // Reloads unless the whole request lies in the window: with 4096 bytes held from 0, 200
        // bytes at 4000 end at 4200, so the window moves to 4000. The position must not exceed the
        // file size, or the subtraction below wraps; SearchHeader checks that first. A returned
        // span is overwritten by the next reload.
        if (position < start_ || position + wanted > start_ + length_) {
            start_ = position;
            length_ = std::min<std::uint64_t>(kWindowSize, archive_.fileSize - position);
            // A failed read empties the window, so the caller gets an empty span and treats the
            // candidate as failed.
            if (!archive_.stream->ReadAt(position, bytes_, static_cast<std::uint32_t>(length_))) length_ = 0;
        }
        const std::uint64_t offset = position - start_;
        if (offset >= length_) return {};
        return {bytes_ + offset, static_cast<std::size_t>(std::min(wanted, length_ - offset))};
    }
    // The next request reads the file again (after a repair).
    void Invalidate() { start_ = length_ = 0; }

private:
    const KvrArchive& archive_;
    std::uint8_t bytes_[kWindowSize];
    std::uint64_t start_ = 0;
    std::uint64_t length_ = 0;
};

}  // namespace

void SetLastError(std::int32_t code) { lastError = code; }

std::int32_t KFileGetLastError() { return lastError; }

void PushError(std::int32_t code, const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    String::VFormat(text, sizeof text, format, arguments);
    va_end(arguments);
    Error::Push(code, text, Error::kSourceArchive);
}

// Positions count from the archive header, not from the start of the file. On failure the buffer
// may be partly filled.
bool KvrArchive::ReadArchived(std::uint64_t position, void* buffer, std::uint64_t length) const {
    const std::uint64_t size = archiveEnd - headerOffset;
    // Subtracting instead of adding avoids overflow: with a size of 1000 and position 900, a
    // length of 200 exceeds the 100 left and is refused.
    if (position > size || length > size - position) return false;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (length > 0) {
        // ReadAt is given a 32-bit length, so longer reads are split into pieces of at most 1 GiB.
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, 1u << 30));
        if (!stream->ReadAt(headerOffset + position, out, piece)) return false;
        out += piece;
        position += piece;
        length -= piece;
    }
    return true;
}

bool KvrArchive::ReadTable(std::uint64_t position, std::uint64_t size, const Kvr::Digest& digest,
                           std::vector<std::uint8_t>& stored) {
    stored.resize(size);
    if (!ReadArchived(position, stored.data(), stored.size())) return false;
    // A rawChunkSize of 0 turns the digest check off. A read that fails outright has already
    // returned, so repair is tried for a mismatch alone.
    if (header.rawChunkSize == 0 || Kvr::TableDigestMatches(stored, digest)) return true;
    // A table that differs from its digest may be fetched again.
    return !KvrArchiveManager::Instance().Settings().repairDisabled &&
           HandleLoadAndVerify(*this, headerOffset + position, stored, digest);
}

bool KvrArchive::LoadTables() {
    // Held for the whole load, so a second thread waits here and then finds tablesLoaded set. A
    // failed load leaves the flag false, and the next call starts again.
    std::lock_guard guard(lock);
    if (tablesLoaded) return true;
    const Kvr::ArchiveHeader& h = header;
    if (h.hashCount == 0 || h.blockCount == 0) {
        PutTableError("Unable to read archive hash/block table: \"%s\"\n", name);
        return false;
    }
    std::vector<std::uint8_t> stored;
    bool compressed = false;
    if (!ReadTable(h.hashPosition, h.hashStoredSize, h.hashTableDigest, stored) ||
        Kvr::DecodeHashTable(stored, h.hashCount, h.blockCount, hashes, compressed) != Kvr::TableError::kNone) {
        PutTableError("Unable to read archive hash table: \"%s\"\n", name);
        // The hash table may already be filled when a later step fails; clearing it keeps it from
        // being used without its blocks.
        hashes.clear();
        return false;
    }
    tablesCompressed = compressed;
    std::vector<Kvr::BlockEntry> entries;
    if (!ReadTable(h.blockPosition, h.blockStoredSize, h.blockTableDigest, stored) ||
        Kvr::DecodeBlockTable(stored, h.blockCount, entries, compressed) != Kvr::TableError::kNone) {
        PutTableError("Unable to read archive block table: \"%s\"\n", name);
        hashes.clear();
        return false;
    }
    tablesCompressed = tablesCompressed || compressed;
    std::vector<std::uint16_t> high;
    // Position 0 means there is no extended table; high then stays empty.
    if (h.extendedPosition != 0 &&
        (!ReadTable(h.extendedPosition, h.extendedStoredSize, h.extendedTableDigest, stored) ||
         Kvr::DecodeExtendedTable(stored, h.blockCount, high) != Kvr::TableError::kNone)) {
        PutTableError("Unable to read extended block table: \"%s\"\n", name);
        hashes.clear();
        return false;
    }
    blocks = Kvr::BuildBlocks(entries, high);
    // Set before the attributes are read: from here on the tables count as loaded, and a bad
    // attributes file does not make the call fail.
    tablesLoaded = true;

    // "(attributes)": its values complete the blocks; a damaged one is reported and left out.
    const std::int64_t index = Kvr::LookupName(hashes, Kvr::kAttributesName, locale, platform);
    if (index >= 0) {
        const Kvr::KvrBlock block = blocks[hashes[index].blockIndex];
        std::vector<std::uint8_t> bytes;
        Kvr::Attributes attributes;
        if (ReadWholeArchivedFile(*this, block, Kvr::kAttributesName, 0, bytes) &&
            Kvr::ParseAttributes(bytes, h.blockCount, attributes)) {
            Kvr::ApplyAttributes(attributes, blocks);
            attributeBits = attributes.flags & 15;
        } else {
            PutTableError("Unable to read extra attributes: \"%s\"\n", name);
        }
    }
    return true;
}

KvrArchiveManager& KvrArchiveManager::Instance() {
    static KvrArchiveManager manager;
    return manager;
}

KvrArchiveManager::KvrArchiveManager() {
    char directory[4096] = {};
    if (Process::GetExecutableDirectory(directory)) baseDirectory_ = directory;
}

// Keeps higher priorities first and, within a priority, higher serials first. With (10, serial 1)
// and (5, serial 2) listed, (5, serial 3) goes between them. Priority and serial must not change
// while an archive is listed, or later inserts land in the wrong place.
void KvrArchiveManager::Insert(const ArchivePtr& archive) {
    std::lock_guard guard(archivesLock_);
    const auto before = std::find_if(archives_.begin(), archives_.end(), [&](const ArchivePtr& other) {
        return other->priority < archive->priority ||
               (other->priority == archive->priority && other->serial < archive->serial);
    });
    archives_.insert(before, archive);
}

// Drops the list's own pointer; an archive still held through Find or InOrder lives on until its
// holders let go.
void KvrArchiveManager::Remove(const KvrArchive* archive) {
    std::lock_guard guard(archivesLock_);
    std::erase_if(archives_, [archive](const ArchivePtr& other) { return other.get() == archive; });
}

ArchivePtr KvrArchiveManager::Find(KvrArchiveHandle id) {
    std::lock_guard guard(archivesLock_);
    for (const ArchivePtr& archive : archives_)
        if (archive->id == id) return archive;
    return nullptr;
}

// Returns a copy, so the caller can walk it without the lock while others insert or remove
// archives.
std::vector<ArchivePtr> KvrArchiveManager::InOrder() {
    std::lock_guard guard(archivesLock_);
    return archives_;
}

bool SearchHeader(KvrArchive& archive) {
    const auto window = std::make_unique<Window>(archive);
    const bool atStart = archive.flags & kArchiveHeaderAtStart;
    // With this flag a valid header is just remembered in lastFound and the search goes on; the
    // last one is opened once the file is exhausted.
    bool keepSearching = archive.flags & kArchiveKeepSearching;
    std::uint64_t candidate = 0;
    std::uint64_t origin = 0;  // the candidate before a user-data hop
    bool hopped = false;
    bool found = false;
    std::uint64_t lastFound = 0;
    const bool repair = !KvrArchiveManager::Instance().Settings().repairDisabled;
    bool headerRepaired = false;  // the one repair of a header demanded at the start

    for (;;) {
        // Out of file: an unsuccessful hop resumes one step behind its origin, a remembered header
        // is visited again, and otherwise the search ends.
        if (candidate + kMinimumHeader > archive.fileSize) {
            if (hopped) {
                candidate = origin + Kvr::kPlacementAlignment;
                archive.userDataOffset = archive.userDataSize = 0;
                hopped = false;
                continue;
            }
            if (keepSearching && found) {
                // Back to the last header found, and open it.
                keepSearching = false;
                candidate = lastFound;
                hopped = false;
                continue;
            }
            break;
        }
        const auto bytes = window->At(candidate, Kvr::kHeaderSizeV3);
        bool failed = bytes.size() < kMinimumHeader;
        if (!failed && Kvr::Read32(bytes.data()) == Kvr::kArchiveMagic) {
            Kvr::ArchiveHeader header;
            Kvr::HeaderError error = Kvr::ParseArchiveHeader(bytes, archive.fileSize - candidate, header);
            if (error == Kvr::HeaderError::kDigest) {
                PushError(kErrorNotArchive, "%s - Failed to validate archive header hash - %s",
                          "System_KFile::s_OpenArchive", archive.name.c_str());
                // A header read again from a good source may pass.
                std::array<std::uint8_t, Kvr::kHeaderSizeV3> copy{};
                // The repaired header is parsed from the copy, because bytes still shows the old
                // window contents.
                if (repair && HandleKVRHeaderV3Error(archive, candidate, bytes.size(), copy)) {
                    window->Invalidate();
                    error = Kvr::ParseArchiveHeader(copy, archive.fileSize - candidate, header);
                }
            }
            if (error == Kvr::HeaderError::kNone) {
                found = true;
                lastFound = candidate;
                if (!keepSearching) {
                    archive.header = header;
                    archive.headerOffset = candidate;
                    archive.archiveEnd = candidate + header.archiveSize;
                    archive.sectorSize = header.SectorSize();
                    return true;
                }
                // Go on behind this archive; a size of 0 still moves one step on.
                const std::uint64_t next = RoundUp(candidate + header.archiveSize);
                candidate = next > candidate ? next : candidate + Kvr::kPlacementAlignment;
                hopped = false;
                continue;
            }
            failed = true;
        } else if (!failed && Kvr::Read32(bytes.data()) == Kvr::kUserDataMagic && !hopped) {
            Kvr::UserDataHeader user;
            if (Kvr::ParseUserDataHeader(bytes, user) && user.archiveOffset >= Kvr::kUserDataHeaderSize) {
                // Provisional until a header is found at the hop's target; cleared again if the
                // hop leads nowhere.
                archive.userDataOffset = candidate + Kvr::kUserDataHeaderSize;
                archive.userDataSize = user.userDataSize;
                origin = candidate;
                hopped = true;
                candidate += user.archiveOffset;
                continue;
            }
            failed = true;
        } else {
            failed = true;
        }
        if (failed && atStart) {
            // Breaking here keeps an archive demanded at the start from being replaced by one
            // found further on.
            if (!repair || headerRepaired) break;
            // Once: the header's range is fetched again and the same candidate read anew.
            headerRepaired = true;
            RepairMissingHeader(archive, candidate, bytes.size());
            window->Invalidate();
            continue;
        }
        // At most one hop per candidate: after a hop that led nowhere, go on from where it started.
        candidate = (hopped ? origin : candidate) + Kvr::kPlacementAlignment;
        // These fields describe the abandoned hop and must not stick to an archive found later.
        if (hopped) archive.userDataOffset = archive.userDataSize = 0;
        hopped = false;
    }
    // Both breaks of the loop end here, so the last-error code and the error stack report the same
    // failure.
    SetLastError(kErrorNotArchive);
    PushError(kErrorNotArchive, "OpenArchive - KFILE_ERROR_NOT_ARCHIVE - %s", archive.name.c_str());
    return false;
}

}  // namespace Quillmar::Kavro
