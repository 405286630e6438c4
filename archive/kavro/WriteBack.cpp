/*
 * Changes an archive in place: it saves the region about to be overwritten, collects additions and
 * removals in the tables in memory, and finally writes those tables and a new header behind the
 * file data. BeginModifications starts this and creates archive.writing, the state shared by the
 * other steps; CreateArchivedFile calls it, then claims a block and a hash slot for the new file.
 * WriteArchiveChanges ends it with the listfile, the attributes, the tables and the header, in
 * that order, and deletes the backup last. Until then the header on disk lacks its magic, so a
 * half-changed archive is not taken for a whole one.
 */
#include "archive/kavro/WriteBack.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "archive/kavro/WrittenFile.h"
#include "archive/kvr/KvrCipher.h"
#include "archive/kvr/KvrLayout.h"
#include "archive/kvr/KvrSpecialFiles.h"
#include "archive/kvr/KvrTables.h"
#include "core/debug/Debug.h"
#include "core/file/File.h"
#include "core/hash/MD5.h"
#include "core/string/Format.h"

namespace Quillmar::Kavro {

namespace {

// CreateArchivedFile adds this to compressed files that are stored in sectors, not as a single
// unit.
constexpr std::uint32_t kFlagSectorChecksums = 0x04000000;
// Bits of the caller's flags that are masked off before the rest become the block's flags.
constexpr std::uint32_t kFlagsNotStored = 0x4 | 0x20 | 0x400;
constexpr const char* kSpecialNames[] = {Kvr::kListfileName, Kvr::kAttributesName, Kvr::kSignatureName,
                                         Kvr::kPatchMetadataName};

using CheckKey = std::pair<std::uint32_t, std::uint32_t>;

// A hash entry holds these two check values and not the name itself, so names are compared by them
// throughout, also against each other.
CheckKey KeyOf(std::string_view name) {
    return {Kvr::KvrNameHash(name, Kvr::HashType::kCheck1), Kvr::KvrNameHash(name, Kvr::HashType::kCheck2)};
}

// One comparison rules out both deleted and empty slots, which requires kHashEmpty to be greater
// than kHashDeleted.
bool InUse(const Kvr::HashEntry& entry) { return entry.blockIndex < Kvr::kHashDeleted; }

bool IsSpecial(std::string_view name) {
    return std::any_of(std::begin(kSpecialNames), std::end(kSpecialNames),
                       [&](const char* special) { return KeyOf(special) == KeyOf(name); });
}

void PutError(const char* format, const std::string& argument) {
    char text[1100];
    String::Format(text, sizeof text, format, argument.c_str());
    Debug::PutError(text);
}

// The stored end of a block: its data and, in archives that carry them, its chunk digests.
std::uint64_t StoredEnd(const Kvr::KvrBlock& block, std::uint32_t chunkSize) {
    // For a block at 1000 where ChunkLayout gives 9000 data bytes and 3 chunks, the end is 1000 +
    // 9000 + 48 = 10048. Patch blocks, and archives with a chunk size of 0, end at position +
    // storedSize.
    std::uint64_t end = block.position + block.storedSize;
    std::uint64_t data = 0, chunks = 0;
    if (chunkSize > 0 && (block.flags & Kvr::kFlagPatchBits) == 0 &&
        Kvr::ChunkLayout(block.storedSize, block.fileSize, chunkSize, data, chunks))
        end = block.position + data + 16 * chunks;
    return end;
}

// Matches the listed names against the entries in use; the names found form the name set.
void CheckListfile(const KvrArchive& archive, const std::vector<std::string>& listed, std::set<std::string>& names) {
    // Maps the key of an entry in use to whether a name was found for it. Entries that share a
    // name, such as those for several locales, fall together into one key.
    std::map<CheckKey, bool> matched;
    for (const Kvr::HashEntry& entry : archive.hashes)
        if (InUse(entry)) matched[{entry.check1, entry.check2}] = false;
    const auto match = [&](std::string_view name) {
        const auto it = matched.find(KeyOf(name));
        if (it == matched.end()) return false;
        it->second = true;
        return true;
    };
    // The special names are matched first so that their entries do not make the listfile look
    // incomplete. They are kept out of the name set, which becomes the content of the next
    // listfile.
    for (const char* special : kSpecialNames) match(special);
    for (const std::string& name : listed) {
        if (IsSpecial(name)) continue;
        if (match(name))
            names.insert(name);
        else
            PutError("Listfile references unknown file \"%s\"!\n", name);
    }
    // An incomplete list is reported but does not stop the modification. Its unnamed entries make
    // a later Rehash fail, though, so the hash table cannot grow.
    if (std::any_of(matched.begin(), matched.end(), [](const auto& entry) { return !entry.second; }))
        PutError("Archive \"%s\" has an incomplete listfile!\n", archive.name);
}

// Rebuilds the hash table with `count` slots from the names of its entries
// in use; false (the table unchanged) when one of them has no known name.
bool Rehash(KvrArchive& archive, std::uint32_t count) {
    // A slot's place follows from the name, which the entry does not hold, so the names have to be
    // gathered before entries can be moved.
    std::map<CheckKey, std::string> known;
    for (const char* special : kSpecialNames) known.emplace(KeyOf(special), special);
    if (archive.writing != nullptr)
        for (const std::string& name : archive.writing->names) known.emplace(KeyOf(name), name);
    // The new table is built apart and swapped in at the end, so an early return leaves
    // archive.hashes untouched.
    std::vector<Kvr::HashEntry> table(count);
    for (const Kvr::HashEntry& entry : archive.hashes) {
        if (!InUse(entry)) continue;
        const auto it = known.find({entry.check1, entry.check2});
        if (it == known.end()) return false;
        // Probing goes on from the start slot and wraps by masking, so count must be a power of
        // two: with 8 slots, slot 7 is followed by (7 + 1) & 7 = 0.
        std::uint32_t index = Kvr::HashStartIndex(it->second, count);
        std::uint32_t tries = 0;
        while (table[index].blockIndex != Kvr::kHashEmpty && tries++ < count) index = (index + 1) & (count - 1);
        // tries passes count only when the walk went through the whole table without meeting an
        // empty slot.
        if (tries > count) return false;
        table[index] = entry;
    }
    archive.hashes = std::move(table);
    return true;
}

// A block slot for a new entry: one no entry refers to and that holds no file, else a new one.
std::uint32_t FreeBlock(KvrArchive& archive) {
    // Both tests matter: a block that an entry refers to is taken even without the exists flag,
    // and a block with that flag is kept even when no entry refers to it. RemoveEntry resets
    // blocks, which makes them candidates here.
    std::vector<bool> referenced(archive.blocks.size(), false);
    for (const Kvr::HashEntry& entry : archive.hashes)
        if (InUse(entry) && entry.blockIndex < referenced.size()) referenced[entry.blockIndex] = true;
    for (std::uint32_t i = 0; i < archive.blocks.size(); ++i)
        if (!referenced[i] && (archive.blocks[i].flags & Kvr::kFlagExists) == 0) return i;
    archive.blocks.emplace_back();
    return static_cast<std::uint32_t>(archive.blocks.size() - 1);
}

// The forms a written file can take: stored whole, or in sectors with a type byte.
bool Encodable(std::uint32_t flags) {
    // Any bit of kFlagSectoredBits other than kFlagCompressed, alone or combined with it, is
    // refused.
    const std::uint32_t sectored = flags & Kvr::kFlagSectoredBits;
    return sectored == 0 || sectored == Kvr::kFlagCompressed;
}

bool WriteSpecialFile(const ArchivePtr& archive, const char* name, const std::vector<std::uint8_t>& bytes,
                      const char* createFailed, const char* writeFailed, const char* closeFailed) {
    // A special file takes the same path as any other new file, so it gets a hash entry, a block
    // and space behind the existing data. On failure the caller abandons the write-back.
    std::unique_ptr<OpenFile> file =
        CreateArchivedFile(archive, name, bytes.size(), Kvr::kFlagExists | Kvr::kFlagCompressed);
    if (file == nullptr) {
        Debug::PutError(createFailed);
        return false;
    }
    if (!file->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()))) {
        Debug::PutError(writeFailed);
        return false;
    }
    if (!file->Finish()) {
        Debug::PutError(closeFailed);
        return false;
    }
    return true;
}

bool WriteListfile(const ArchivePtr& archive) {
    // The names come from a set and are therefore sorted and free of duplicates. Special files are
    // not among them.
    const std::vector<std::string> names(archive->writing->names.begin(), archive->writing->names.end());
    const std::string text = Kvr::EncodeListfile(names);
    return WriteSpecialFile(archive, Kvr::kListfileName, std::vector<std::uint8_t>(text.begin(), text.end()),
                            "*** WriteArchiveChanges: creating listfile failed\n",
                            "*** WriteArchiveChanges: writing listfile failed\n",
                            "*** WriteArchiveChanges: closing listfile failed\n");
}

bool WriteAttributeFile(const ArchivePtr& archive) {
    KvrArchive& a = *archive;
    // The file is created before its content exists because its own block must be counted in the
    // attributes. The size is thus unknown here, and UINT32_MAX is the largest value
    // CreateArchivedFile accepts.
    std::unique_ptr<OpenFile> file =
        CreateArchivedFile(archive, Kvr::kAttributesName, UINT32_MAX, Kvr::kFlagExists | Kvr::kFlagCompressed);
    if (file == nullptr) {
        Debug::PutError("*** WriteAttributeFile: creating attributes file failed\n");
        return false;
    }
    // Every block has its values, the attributes file's own entry included
    // (not written yet: no CRC32, the not-recorded MD5).
    Kvr::Attributes attributes;
    attributes.version = 100;
    // One value per block goes into each of the four lists, so an index means the same block in
    // the lists and in the block table. Free blocks must not be skipped, or the later values would
    // shift.
    for (const Kvr::KvrBlock& block : a.blocks) {
        attributes.crc32.push_back(block.crc32);
        attributes.fileTime.push_back(block.fileTime);
        attributes.md5.push_back(block.md5);
        attributes.delta.push_back(block.delta != 0 ? 1 : 0);
        // A kind of value is flagged as soon as one block has it; if the blocks hold nothing but
        // zeros, its flag stays clear.
        if (block.crc32 != 0) attributes.flags |= Kvr::kAttributeCrc32;
        if (block.fileTime != 0) attributes.flags |= Kvr::kAttributeFileTime;
        if (block.md5 != Kvr::Digest{}) attributes.flags |= Kvr::kAttributeMD5;
        if (block.delta != 0) attributes.flags |= Kvr::kAttributeDelta;
    }
    const std::vector<std::uint8_t> bytes =
        Kvr::EncodeAttributes(attributes, static_cast<std::uint32_t>(a.blocks.size()));
    if (!file->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()))) {
        Debug::PutError("*** WriteAttributeFile: writing attributes file header failed\n");
        return false;
    }
    if (!file->Finish()) {
        Debug::PutError("*** WriteAttributeFile: closing attributes file failed\n");
        return false;
    }
    return true;
}

// The position counts from the archive's header, as the header's table positions do, not from the
// start of the stream.
bool WriteTable(KvrArchive& archive, std::uint64_t position, const std::vector<std::uint8_t>& bytes,
                const char* failed) {
    if (WriteArchived(archive, position, bytes.data(), bytes.size())) return true;
    Debug::PutError(failed);
    return false;
}

// Taken over the encoded bytes, so that a reader can check a table as stored before decoding it.
Kvr::Digest DigestOf(const std::vector<std::uint8_t>& bytes) {
    Kvr::Digest digest;
    MD5::HashBuffer(digest, bytes.data(), bytes.size());
    return digest;
}

// Steps 4 to 7 of the write-back: the tables after the data, then the header, then the cut and flush.
bool WriteTablesAndHeader(KvrArchive& a) {
    WriteState& state = *a.writing;
    // The result may be ignored: on failure the old table stays in place, deleted marks included,
    // and is written in that form.
    Rehash(a, static_cast<std::uint32_t>(a.hashes.size()));  // compaction: deleted slots go where names are known

    Kvr::ArchiveHeader h = a.header;
    // Decided by the header the archive already has; an extended table is rewritten but not
    // introduced.
    const bool extended = h.extendedPosition != 0;
    std::vector<Kvr::BlockEntry> entries;
    std::vector<std::uint16_t> high;
    for (const Kvr::KvrBlock& block : a.blocks) {
        if ((block.position >> 32) != 0 && !extended) {
            Debug::PutError("*** WriteBlockTable: archive is unable to support 64 bit offsets\n");
            return false;
        }
        // A position is split in two: 0x123456789 puts 0x23456789 into the block table and 1 into
        // the extended table.
        entries.push_back({static_cast<std::uint32_t>(block.position), static_cast<std::uint32_t>(block.storedSize),
                           static_cast<std::uint32_t>(block.fileSize), block.flags});
        high.push_back(static_cast<std::uint16_t>(block.position >> 32));
    }
    const std::vector<std::uint8_t> hashBytes = Kvr::EncodeHashTable(a.hashes, a.tablesCompressed);
    const std::vector<std::uint8_t> blockBytes = Kvr::EncodeBlockTable(entries, a.tablesCompressed);
    const std::vector<std::uint8_t> extendedBytes =
        extended ? Kvr::EncodeExtendedTable(high) : std::vector<std::uint8_t>{};

    // The tables follow one another from the end of the file data, so the listfile and attributes
    // must be written before this point. With nextFree 5000 and tables of 1000, 600 and 100 bytes,
    // they start at 5000, 6000 and 6600, and end is 6700.
    h.hashPosition = state.nextFree;
    h.blockPosition = h.hashPosition + hashBytes.size();
    h.extendedPosition = extended ? h.blockPosition + blockBytes.size() : 0;
    const std::uint64_t end = h.blockPosition + blockBytes.size() + extendedBytes.size();
    // A header without high position words cannot place tables past 4 GiB.
    if ((end >> 32) != 0 && h.headerSize < Kvr::kHeaderSizeV1) {
        Debug::PutError("*** WriteBlockTable: archive is unable to support 64 bit offsets\n");
        return false;
    }
    h.hashCount = static_cast<std::uint32_t>(a.hashes.size());
    h.blockCount = static_cast<std::uint32_t>(a.blocks.size());
    h.archiveSize = end;
    // Holds the low 32 bits of the size; archiveSize keeps the full value.
    h.archiveSize32 = static_cast<std::uint32_t>(end);
    h.hashStoredSize = hashBytes.size();
    h.blockStoredSize = blockBytes.size();
    h.extendedStoredSize = extendedBytes.size();
    h.hashTableDigest = DigestOf(hashBytes);
    h.blockTableDigest = DigestOf(blockBytes);
    h.extendedTableDigest = extended ? DigestOf(extendedBytes) : Kvr::Digest{};

    if (!WriteTable(a, h.hashPosition, hashBytes, "*** WriteArchiveChanges: writing hash table failed\n") ||
        !WriteTable(a, h.blockPosition, blockBytes, "*** WriteArchiveChanges: writing block table failed\n") ||
        (extended && !WriteTable(a, h.extendedPosition, extendedBytes,
                                 "*** WriteArchiveChanges: writing extended block table failed\n")))
        return false;
    // Data and tables reach the disk before the header that names them.
    if (!a.stream->Flush()) {
        Debug::PutError("*** WriteArchiveChanges: flushing archive failed\n");
        return false;
    }
    const auto header = Kvr::EncodeArchiveHeader(h);
    // headerSize is unchanged, so the header keeps its old length and does not run into data
    // behind it. This write also covers the four bytes that BeginModifications zeroed.
    if (!a.stream->WriteAt(a.headerOffset, header.data(), h.headerSize)) {
        Debug::PutError("*** WriteArchiveChanges: writing archive header failed\n");
        return false;
    }
    const std::uint64_t fileEnd = a.headerOffset + end;
    // The cut follows the header because the old end may lie behind the new one. Without truncate,
    // the bytes past the new end stay in the file.
    if ((state.truncate && !a.stream->SetSize(fileEnd)) || !a.stream->Flush()) {
        Debug::PutError("*** WriteArchiveChanges: flushing archive failed\n");
        return false;
    }
    // The header in memory changes only after the disk writes succeeded, so a failure leaves the
    // old one in effect.
    a.header = h;
    a.archiveEnd = fileEnd;
    return true;
}

}  // namespace

// May be called before any change: once archive.writing exists it returns true at once.
// CreateArchivedFile relies on this, also while WriteArchiveChanges creates the special files.
bool BeginModifications(KvrArchive& archive) {
    std::lock_guard guard(archive.lock);
    if (archive.writing != nullptr) return true;
    if (!(archive.flags & kArchiveWrite) || !archive.LoadTables()) return false;
    const Kvr::ArchiveHeader& h = archive.header;
    // The tables may be stored in any order, so the start of the backup is the lowest of their
    // positions. With the hash table at 9000, the block table at 10000 and a header at 512, the
    // region starts at 9512.
    std::uint64_t lowest = std::min(h.hashPosition, h.blockPosition);
    if (h.extendedPosition != 0) lowest = std::min(lowest, h.extendedPosition);
    // The region runs to the file's end, so that bytes behind an embedded
    // archive are part of the backup and survive its restore.
    const std::uint64_t regionStart = archive.headerOffset + lowest;
    const std::uint64_t regionEnd = std::max(archive.archiveEnd, archive.fileSize);

    auto state = std::make_shared<WriteState>();
    state->backupPath = archive.path + ".writeCacheBackup";
    state->truncate = !(archive.flags & kArchiveNoTruncate);
    if (archive.fileSize > archive.archiveEnd) {
        // Something follows the archive: new data goes behind it.
        state->nextFree = archive.fileSize - archive.headerOffset;
    } else {
        // The old tables' place, unless a file is stored behind them.
        state->nextFree = lowest;
        // With tables from 9000 and a file that ends at 12000, nextFree becomes 12000, so new data
        // does not overwrite that file. StoredEnd includes the chunk digests, which would
        // otherwise be lost.
        for (const Kvr::KvrBlock& block : archive.blocks)
            if (block.flags & Kvr::kFlagExists)
                state->nextFree = std::max(state->nextFree, StoredEnd(block, h.rawChunkSize));
    }
    // The backup has to exist before the first write to the archive, so a failure here leaves the
    // archive as it was.
    state->backup = WriteBackup(archive, state->backupPath, regionStart, regionEnd);
    if (state->backup == nullptr) return false;

    std::vector<std::string> listed;
    const std::int64_t listfile = Kvr::LookupName(archive.hashes, Kvr::kListfileName, archive.locale, archive.platform);
    std::vector<std::uint8_t> text;
    // Read now, because the listfile's entry is removed below. If it is missing or cannot be read,
    // the list stays empty and the entries are reported as unlisted.
    if (listfile >= 0 && ReadWholeArchivedFile(archive, archive.blocks[archive.hashes[listfile].blockIndex],
                                               Kvr::kListfileName, 0, text))
        listed = Kvr::ParseListfile(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    CheckListfile(archive, listed, state->names);

    // Without its magic the archive does not open until the backup is put back.
    const std::uint8_t zeros[4] = {};
    if (!archive.stream->WriteAt(archive.headerOffset, zeros, 4)) return false;
    // Set only after the steps that can fail, so a failed call leaves the archive without a
    // modification state and the next call starts over.
    archive.writing = std::move(state);
    // The listfile and attributes are written anew at the end, and a signature would not fit the
    // changed content. The inner loop is needed because one name can have several entries and
    // RemoveEntry takes one per call.
    for (const char* special : {Kvr::kAttributesName, Kvr::kSignatureName, Kvr::kListfileName})
        while (RemoveEntry(archive, special)) {
        }
    return true;
}

// Changes the tables in memory; the file's bytes in the archive are not touched.
bool RemoveEntry(KvrArchive& archive, std::string_view name) {
    std::lock_guard guard(archive.lock);
    const std::int64_t index = Kvr::LookupName(archive.hashes, name, archive.locale, archive.platform);
    if (index < 0) return false;
    Kvr::HashEntry& entry = archive.hashes[index];
    if (entry.blockIndex < archive.blocks.size()) archive.blocks[entry.blockIndex] = Kvr::KvrBlock{};
    // Marked deleted, not empty: a search stops at an empty slot and would miss entries that were
    // placed further along because this one was occupied.
    entry.blockIndex = Kvr::kHashDeleted;
    // The name stays listed while a lookup still finds another entry for it, for example one for a
    // different locale.
    if (archive.writing != nullptr && Kvr::LookupName(archive.hashes, name, archive.locale, archive.platform) < 0)
        std::erase_if(archive.writing->names, [&](const std::string& other) { return KeyOf(other) == KeyOf(name); });
    return true;
}

// Expects that the caller has dealt with an existing entry of this name, since no duplicate is
// looked for here.
bool InsertHashEntry(KvrArchive& archive, std::string_view name, std::uint32_t blockIndex) {
    for (int round = 0; round < 2; ++round) {
        const auto count = static_cast<std::uint32_t>(archive.hashes.size());
        std::uint32_t index = Kvr::HashStartIndex(name, count);
        for (std::uint32_t tries = 0; tries < count; ++tries, index = (index + 1) & (count - 1)) {
            Kvr::HashEntry& entry = archive.hashes[index];
            // Deleted slots are used again as well as empty ones.
            if (InUse(entry)) continue;
            const CheckKey key = KeyOf(name);
            entry = {key.first, key.second, archive.locale, archive.platform, 0, blockIndex};
            return true;
        }
        if (round > 0) break;
        // Full: grow once and place every entry again.
        const std::uint32_t grown = count <= 32768 ? 65536 : 2 * count;
        if (grown > 0xFFFFF) Debug::PutError("KFileCreateFile: warning - hash table about to exceed 2^24 items!\n");
        if (grown > Kvr::kMaxTableEntries || !Rehash(archive, grown)) break;
    }
    Debug::PutError("KFileCreateFile: unable to insert an entry into the hash table!\n");
    return false;
}

std::unique_ptr<OpenFile> CreateArchivedFile(const ArchivePtr& archive, const std::string& name, std::uint64_t size,
                                             std::uint32_t flags) {
    KvrArchive& a = *archive;
    // BeginModifications and RemoveEntry take the same lock while it is held here, so it has to be
    // a recursive one.
    std::lock_guard guard(a.lock);
    if (!BeginModifications(a)) {
        SetLastError(kErrorOpenFailed);
        return nullptr;
    }
    if (Kvr::LookupName(a.hashes, name, a.locale, a.platform) >= 0) {
        if (!(flags & kCreateReplace)) {
            SetLastError(kErrorExists);
            return nullptr;
        }
        RemoveEntry(a, name);
    }
    std::uint32_t blockFlags = flags & ~kFlagsNotStored;
    // The order of these two lines counts. An empty file asked for as compressed and single unit
    // gets no checksum flag here, and the next line then takes its single-unit flag away.
    if ((blockFlags & Kvr::kFlagCompressed) && !(blockFlags & Kvr::kFlagSingleUnit)) blockFlags |= kFlagSectorChecksums;
    if (size == 0 || !(blockFlags & (Kvr::kFlagCompressed | Kvr::kFlagImploded))) blockFlags &= ~Kvr::kFlagSingleUnit;
    if (!Encodable(blockFlags) || size > UINT32_MAX) {
        SetLastError(kErrorUnusable);
        PushError(kErrorUnusable, "KFileCreateFile - KFILE_ERROR_FILE_INVALID");
        return nullptr;
    }
    // The block is chosen first because the hash entry stores its index. The entry then marks the
    // block as taken for later calls of FreeBlock.
    const std::uint32_t blockIndex = FreeBlock(a);
    if (!InsertHashEntry(a, name, blockIndex)) {
        SetLastError(kErrorUnusable);
        return nullptr;
    }
    const bool special = IsSpecial(name);
    // Needed for the new listfile and for Rehash, which fails on an entry whose name is unknown.
    // Rehash knows the special names by itself.
    if (!special) a.writing->names.insert(name);
    // The special files keep only their CRC32.
    return std::make_unique<WrittenFile>(archive, name, blockIndex, size, blockFlags, !special);
}

bool WriteArchiveChanges(const ArchivePtr& archive) {
    KvrArchive& a = *archive;
    std::lock_guard guard(a.lock);
    // With no changes pending there is nothing to write, and that counts as success.
    if (a.writing == nullptr) return true;
    // InsertHashEntry stamps new entries with these two values, so the listfile and attributes are
    // stored under locale 0 and platform 0.
    a.locale = 0;
    a.platform = 0;
    // The order is fixed: the attributes record the finished listfile's values, and the tables
    // describe both files. If a step fails, the later ones are skipped, and the backup and
    // archive.writing remain.
    if (!WriteListfile(archive) || !WriteAttributeFile(archive) || !WriteTablesAndHeader(a)) return false;
    // Deleting the backup commits the new content; its lock goes after.
    const bool committed = File::Delete(a.writing->backupPath.c_str());
    a.writing.reset();
    return committed;
}

}  // namespace Quillmar::Kavro
