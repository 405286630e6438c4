/*
 * Opens archives and the files in them, reads through numeric handles, and releases each archive
 * once nothing uses it. FindEntry turns a name into a loose path or a block of some archive,
 * KFileOpenFileEx builds an OpenFile from that answer, and RegisterFile puts it in one table
 * shared by the process. A read finds the file there, takes its mutex if it has one, and falls
 * back to repair, purging or a second try when ReadAt fails. Closing an archive or an archived
 * file ends in ReleaseIfUnused, which writes pending changes before the archive leaves the
 * manager.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "archive/kavro/Archive.h"
#include "archive/kavro/ArchivedFile.h"
#include "archive/kavro/DeltaFile.h"
#include "archive/kavro/BlockCache.h"
#include "archive/kavro/Kavro.h"
#include "archive/kavro/OpenFiles.h"
#include "archive/kavro/Repair.h"
#include "archive/kavro/WriteBack.h"
#include "archive/kvr/KvrTables.h"
#include "core/error/ThreadErrorState.h"
#include "core/file/File.h"
#include "core/log/Log.h"
#include "core/memory/Memory.h"
#include "core/string/Format.h"

namespace Quillmar::Kavro {

namespace {


// The lock guards the map and nextId. It does not cover a file's position, which is what the
// file's own mutex is for.
struct FileTable {
    std::mutex lock;
    // Shared: a read under way keeps its file alive when another thread closes the handle.
    std::map<KvrFileHandle, std::shared_ptr<OpenFile>> files;
    // Starts at 1 because 0 means no handle.
    KvrFileHandle nextId = 1;
};

// The table is built on the first call. C++ runs that initialisation once even if several threads
// arrive together, and it does not depend on the order in which globals are set up.
FileTable& Files() {
    static FileTable table;
    return table;
}

thread_local bool retryMark = false;

}  // namespace

// The pointer is copied while the table is locked, so the file outlives a close that happens right
// after. An unknown handle, 0 included, gives null.
std::shared_ptr<OpenFile> FindOpenFile(KvrFileHandle handle) {
    FileTable& table = Files();
    std::lock_guard guard(table.lock);
    const auto it = table.files.find(handle);
    return it == table.files.end() ? nullptr : it->second;
}

// A file without a mutex gives an empty guard, so callers can lock every file the same way. The
// mutex belongs to the file, so the caller must hold its shared pointer longer than the guard;
// declaring the pointer first ensures that.
std::unique_lock<std::mutex> LockOpenFile(OpenFile& file) {
    return file.lock != nullptr ? std::unique_lock(*file.lock) : std::unique_lock<std::mutex>();
}

namespace {

bool IsRooted(const std::string& name) { return !name.empty() && (name[0] == '/' || name[0] == '\\'); }

// Works on its own copy, so the text the caller passed in keeps its backslashes for messages and
// stored names.
std::string WithSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

}  // namespace

// With base "/games" or "/games/", "a.bin" becomes "/games/a.bin" either way. Without a base
// directory the name comes back unchanged.
std::string JoinBase(const std::string& name) {
    const std::string& base = KvrArchiveManager::Instance().BaseDirectory();
    if (base.empty()) return name;
    return base.back() == '/' ? base + name : base + "/" + name;
}

namespace {

// A loose file through flags 0x1 or 0x2; empty when there is none.
std::string LoosePath(const std::string& name, std::uint32_t flags) {
    // With base "/games", the name "art\a.bin" is tried as "/games/a.bin" under flag 0x2 and then
    // as "/games/art/a.bin" under flag 0x1. The short form wins when both files exist.
    const std::string path = WithSlashes(name);
    if (flags & kFileLooseLastComponent) {
        const std::size_t slash = path.find_last_of('/');
        const std::string candidate = JoinBase(slash == std::string::npos ? path : path.substr(slash + 1));
        if (File::IsPlainFile(candidate.c_str())) return candidate;
    }
    if (flags & kFileLoose) {
        const std::string candidate = IsRooted(path) ? path : JoinBase(path);
        if (File::IsPlainFile(candidate.c_str())) return candidate;
    }
    return {};
}

// One archive's answer for a name.
Lookup LookupIn(const ArchivePtr& archive, const std::string& name, const Kvr::Digest* expectedMD5, std::uint32_t flags,
                std::uint64_t expectedSize, std::uint32_t& blockIndex) {
    // An archive can stay in the manager with an open count of 0 while files in it are still held.
    // Such an archive answers only when the flags ask for closed ones.
    if (archive->openCount <= 0 && !(flags & kFileClosedArchives)) return Lookup::kNotFound;
    if (!archive->LoadTables()) return Lookup::kNotFound;
    const std::int64_t index = Kvr::LookupName(archive->hashes, name, archive->locale, archive->platform);
    if (index < 0) return Lookup::kNotFound;
    // Set before the remaining checks, which can still reject the entry. The index therefore means
    // something only when the answer is kArchived or kDeleted.
    blockIndex = archive->hashes[index].blockIndex;
    const Kvr::KvrBlock& block = archive->blocks[blockIndex];
    if (!(block.flags & Kvr::kFlagExists)) return Lookup::kNotFound;
    // A digest or size that differs counts as not found rather than as an error, so a search over
    // several archives goes on to the next one. An all-zero digest switches the comparison off.
    if (expectedMD5 != nullptr && *expectedMD5 != Kvr::Digest{} && block.md5 != *expectedMD5) return Lookup::kNotFound;
    if (expectedSize != ~0ull && block.fileSize != expectedSize) return Lookup::kNotFound;
    // The marker is tested last, so a marker that fails the digest or size check does not hide the
    // name.
    return (block.flags & Kvr::kFlagDeleteMarker) ? Lookup::kDeleted : Lookup::kArchived;
}

}  // namespace

// Loose files are tried first, then archives. A given archive is the only one searched unless
// kFileAfterArchive is set, in which case the search starts behind it. The archive pointer is set
// for kArchived and kDeleted, and loosePath is filled for kLoose.
Lookup FindEntry(KvrArchiveHandle handle, const char* name, const Kvr::Digest* expectedMD5, std::uint32_t flags,
                 std::uint64_t expectedSize, ArchivePtr& archive, std::uint32_t& blockIndex, std::string& loosePath) {
    ArchivePtr given;
    if (handle != 0) {
        given = KvrArchiveManager::Instance().Find(handle);
        if (given == nullptr) {
            PushError(0, "%s - Null archive handle", "GetFileBlockEntry");
            return Lookup::kNotFound;
        }
    }
    const std::string text = name != nullptr ? name : "";
    if (flags & (kFileLoose | kFileLooseLastComponent)) {
        loosePath = LoosePath(text, flags);
        if (!loosePath.empty()) return Lookup::kLoose;
    }
    if (flags & kFileNoArchives) return Lookup::kNotFound;
    if (given != nullptr && !(flags & kFileAfterArchive)) {
        const Lookup answer = LookupIn(given, text, expectedMD5, flags, expectedSize, blockIndex);
        if (answer != Lookup::kNotFound) archive = given;
        return answer;
    }
    // The vector holds an extra reference to every archive in it, which would upset the count in
    // ReleaseIfUnused. Both functions take this lock, and the vector is destroyed before the guard
    // lets go.
    std::lock_guard guard(KvrArchiveManager::Instance().ArchivesLock());
    const std::vector<ArchivePtr> order = KvrArchiveManager::Instance().InOrder();
    auto it = order.begin();
    // If the given archive is no longer in the list, find returns the end and nothing is searched.
    if (given != nullptr) {
        it = std::find(order.begin(), order.end(), given);
        if (it != order.end()) ++it;
    }
    for (; it != order.end(); ++it) {
        const Lookup answer = LookupIn(*it, text, expectedMD5, flags, expectedSize, blockIndex);
        // A delete marker ends the search too, so a file removed by an earlier archive does not
        // reappear from a later one.
        if (answer != Lookup::kNotFound) {
            archive = *it;
            return answer;
        }
    }
    return Lookup::kNotFound;
}

// The parameter is a reference, so it adds nothing to the count of two: one for the manager's set
// and one for the caller's variable. One further holder makes it 3, and the archive stays. The
// caller must drop its other references first. True means nothing had to be written or the write
// succeeded.
bool ReleaseIfUnused(const ArchivePtr& archive) {
    std::lock_guard guard(KvrArchiveManager::Instance().ArchivesLock());
    // The set and the caller's pointer are the only holders left.
    if (archive->openCount > 0 || archive.use_count() > 2) return true;
    // The last reference: pending changes are written back first.
    const bool written = WriteArchiveChanges(archive);
    // The archive is removed even when the write failed; the caller learns of the failure from the
    // result.
    KvrArchiveManager::Instance().Remove(archive.get());
    return written;
}

KvrFileHandle RegisterFile(std::unique_ptr<OpenFile> file, std::uint32_t flags) {
    // The mutex has to exist before the file enters the table, because from then on another thread
    // can find it.
    if (flags & kFileShared) file->lock = std::make_unique<std::mutex>();
    FileTable& table = Files();
    std::lock_guard guard(table.lock);
    const KvrFileHandle id = table.nextId++;
    table.files.emplace(id, std::move(file));
    return id;
}

namespace {

// Opens, sizes, reads and closes a file in one go. The buffer argument is assigned only on
// success, but a caller's own memory may already hold part of the data when this returns false.
bool LoadInto(KvrArchiveHandle archive, const char* name, std::uint32_t flags, std::uint32_t extra,
              std::uint32_t capacity, void*& buffer, std::uint32_t* size, bool allocate) {
    KvrFileHandle file = 0;
    if (KFileOpenFileEx(archive, name, nullptr, flags, file) == 0) return false;
    const std::uint64_t fileSize = KFileGetFileSize(file);
    // The size and the extra bytes must fit 32 bits together.
    const bool fits = fileSize + extra <= UINT32_MAX && (allocate || fileSize + extra <= capacity);
    void* block = nullptr;
    // The capacity matters only for a caller's buffer. A file of 100 bytes with 1 extra byte needs
    // 101, so a capacity of 100 leaves block null and the read is skipped.
    if (fits) block = allocate ? Memory::Allocate(static_cast<std::int64_t>(fileSize + extra)) : buffer;
    std::uint32_t read = 0;
    // An empty file passes, since KFileReadFile returns true at the end when it is given a count,
    // and 0 equals 0. The block must still be non-null.
    const bool ok =
        block != nullptr && KFileReadFile(file, block, static_cast<std::uint32_t>(fileSize), &read) && read == fileSize;
    KFileCloseFile(file);
    if (!ok) {
        if (allocate) Memory::Free(block);
        // Set after the file is closed, so that closing cannot replace this error.
        if (!fits) SetLastError(kErrorInvalidArgument);
        return false;
    }
    if (extra > 0) std::memset(static_cast<std::uint8_t*>(block) + fileSize, 0, extra);
    buffer = block;
    if (size != nullptr) *size = static_cast<std::uint32_t>(fileSize);
    return true;
}

}  // namespace

bool KFileOpenArchive(const char* path, int priority, std::uint32_t flags, KvrArchiveHandle& out) {
    out = 0;
    const std::string given = path != nullptr ? path : "";
    std::string resolved = WithSlashes(given);
    std::int32_t kind = File::GetPathKind(resolved.c_str());
    // The path is tried as given first; the base directory is only a second chance for a relative
    // path that does not exist.
    if (kind == FileKind::kMissing && !IsRooted(resolved)) {
        resolved = JoinBase(resolved);
        kind = File::GetPathKind(resolved.c_str());
    }
    if (kind != FileKind::kFile) {
        // Directory archives are not built: they read as not found.
        SetLastError(kErrorNotFound);
        PushError(kErrorNotFound, "KFileOpenArchive - KFILE_ERROR_FILE_NOT_FOUND - %s", given.c_str());
        return false;
    }
    // Must come before the stream is opened and the header is read, because it can put back the
    // header and tables an interrupted write-back left half changed.
    RestoreFromBackup(resolved);
    std::unique_ptr<ArchiveStream> stream = OpenFileStream(resolved, (flags & kArchiveWrite) != 0);
    if (stream == nullptr) {
        SetLastError(kErrorOpenFailed);
        return false;
    }
    if (flags & kArchiveBlockCache) stream = WithBlockCache(std::move(stream));
    return OpenArchiveOnStream(std::move(stream), given, priority, flags, out, resolved);
}

// Also serves streams that do not come from a path. The archive is owned locally until Insert, so
// an early return destroys it together with its stream, and out stays 0.
bool OpenArchiveOnStream(std::unique_ptr<ArchiveStream> stream, const std::string& name, int priority,
                         std::uint32_t flags, KvrArchiveHandle& out, const std::string& path) {
    out = 0;
    auto archive = std::make_shared<KvrArchive>();
    // The size has to be read before the stream is moved away on the next line.
    archive->fileSize = stream->Size();
    archive->stream = std::move(stream);
    archive->priority = priority;
    archive->serial = KvrArchiveManager::Instance().NextSerial();
    archive->id = KvrArchiveManager::Instance().NextId();
    archive->flags = flags;
    archive->name = name.substr(0, 260);
    archive->path = path;
    if (!SearchHeader(*archive)) return false;
    // Without this flag the tables are loaded by the first lookup, and a failure there shows up as
    // a name that is not found.
    if ((flags & kArchiveLoadTables) && !archive->LoadTables()) {
        SetLastError(kErrorTables);
        PushError(kErrorTables, "OpenArchive - INIT TABLE ERROR - %s", name.c_str());
        return false;
    }
    // Inserted only once the header, and the tables if asked for, are accepted, so other threads
    // never find a partly opened archive.
    KvrArchiveManager::Instance().Insert(archive);
    out = archive->id;
    return true;
}

bool KFileCloseArchive(KvrArchiveHandle handle) {
    const ArchivePtr archive = KvrArchiveManager::Instance().Find(handle);
    // An archive kept alive by open files is still known to the manager after its last close. The
    // count check refuses another close and keeps the count from going below 0.
    if (archive == nullptr || archive->openCount <= 0) {
        SetLastError(kErrorInvalidHandle);
        PushError(kErrorInvalidHandle, "GetArchivePtr - KFILE_ERROR_INVALID_HANDLE");
        return false;
    }
    --archive->openCount;
    return ReleaseIfUnused(archive);
}

bool GetArchivePtr(KvrArchiveHandle handle) {
    const ArchivePtr archive = KvrArchiveManager::Instance().Find(handle);
    if (archive != nullptr && archive->openCount > 0) return true;
    SetLastError(kErrorInvalidHandle);
    PushError(kErrorInvalidHandle, "GetArchivePtr - KFILE_ERROR_INVALID_HANDLE");
    return false;
}

// The lookup without opening anything. A loose file leaves found at 0, and its path is not passed
// on.
Lookup GetFileBlockEntry(KvrArchiveHandle handle, const char* name, const Kvr::Digest* expectedMD5, std::uint32_t flags,
                         KvrArchiveHandle* found, std::uint32_t* blockIndex, std::uint64_t expectedSize) {
    ArchivePtr archive;
    std::uint32_t index = 0;
    std::string loose;
    const Lookup answer = FindEntry(handle, name, expectedMD5, flags, expectedSize, archive, index, loose);
    if (found != nullptr) *found = archive != nullptr ? archive->id : 0;
    if (blockIndex != nullptr) *blockIndex = index;
    return answer;
}

int KFileOpenFileEx(KvrArchiveHandle handle, const char* name, const Kvr::Digest* expectedMD5, std::uint32_t flags,
                    KvrFileHandle& out, std::uint32_t* blockIndex, std::uint64_t expectedSize) {
    out = 0;
    const std::string text = name != nullptr ? name : "";
    ArchivePtr archive;
    std::uint32_t index = 0;
    std::string loose;
    const Lookup answer = FindEntry(handle, name, expectedMD5, flags, expectedSize, archive, index, loose);
    std::int32_t error = kErrorNotFound;
    if (answer == Lookup::kArchived) {
        // A copy, so the checks and the opened file use the same values even if the table changes
        // later.
        const Kvr::KvrBlock block = archive->blocks[index];
        const bool sectored = (block.flags & Kvr::kFlagSectoredBits) != 0;
        // Counted from the header, since the archive may follow other data in its file. A header
        // at 1024 and an end at 5120 give 4096 bytes.
        const std::uint64_t size = archive->archiveEnd - archive->headerOffset;
        // An entry without sector flags is read as it is stored, so its two sizes must agree: 80
        // stored bytes for a 100-byte file are refused.
        if (Kvr::IsUsable(block.flags, block.storedSize, block.fileSize) &&
            (sectored || block.storedSize == block.fileSize) &&
            Kvr::BlockInsideArchive(block, size, archive->header.rawChunkSize)) {
            if (blockIndex != nullptr) *blockIndex = index;
            // Patch files read through their delta, which sets its own error.
            if (block.flags & Kvr::kFlagPatchBits) {
                std::unique_ptr<OpenFile> delta = DeltaFile::Open(archive, block, text, flags);
                if (delta == nullptr) {
                    if (!text.empty()) PushError(KFileGetLastError(), "KFileOpenFileEx - %s", text.c_str());
                    return 0;
                }
                out = RegisterFile(std::move(delta), flags);
                return 1;
            }
            out = RegisterFile(std::make_unique<ArchivedFile>(*archive, archive, block, text, flags), flags);
            return 1;
        }
        // An unusable entry ends the open here; archives further down the order are not tried.
        error = kErrorUnusable;
    } else if (answer == Lookup::kLoose || answer == Lookup::kDirectoryLoose) {
        std::unique_ptr<ArchiveStream> stream = OpenFileStream(loose);
        if (stream != nullptr) {
            if (flags & kFileBlockCache) stream = WithBlockCache(std::move(stream));
            out = RegisterFile(std::make_unique<LooseFile>(std::move(stream), text), flags);
            return 2;
        }
        error = kErrorOpenFailed;
    }
    // A deleted name arrives here with kErrorNotFound, just like a name no archive has.
    SetLastError(error);
    if (!text.empty()) PushError(error, "KFileOpenFileEx - %s", text.c_str());
    return 0;
}

namespace {

// A damaged file of an archive that may drop entries leaves it, and its name
// opens again (same digest) from the archives after it; the handle reads
// that file from then on. Null when the purge or the reopen fails.
std::shared_ptr<OpenFile> PurgeAndReopen(KvrFileHandle handle, ArchivedFile& file) {
    // The caller must hold a reference to file and, if it has one, its mutex. Name and digest are
    // read from file throughout, so it has to outlive its replacement in the table.
    const ArchivePtr archive = file.Owner();
    if (archive == nullptr || !(archive->flags & (kArchiveWrite | kArchiveDropOnly))) return nullptr;
    const char* name = file.Name().c_str();
    // The purge looks the name up with no flags, so it fails when the archive's open count has
    // dropped to 0.
    const bool purged = KFilePurgeFile(archive->id, name, 0) == 1;
    RepairLog("Cache Purge of %s: %s\n", name, purged ? "success" : "failed");
    KvrFileHandle reopened = 0;
    // The digest makes sure the later archive holds the same content. The flags of the first open
    // are not repeated, so the new file has no mutex of its own.
    if (!purged || KFileOpenFileEx(archive->id, name, &file.MD5(), kFileAfterArchive, reopened) == 0) return nullptr;
    FileTable& table = Files();
    std::lock_guard guard(table.lock);
    const auto from = table.files.find(reopened);
    const auto to = table.files.find(handle);
    // Another thread may have closed the handle since the read began, so both entries are looked
    // up again under the lock.
    if (from == table.files.end() || to == table.files.end()) return nullptr;
    std::shared_ptr<OpenFile> replacement = std::move(from->second);
    table.files.erase(from);
    replacement->position = file.position;
    replacement->lock = std::move(file.lock);  // the same mutex, held by the caller
    to->second = replacement;
    return replacement;
}

}  // namespace

// A failed read leaves the position alone, so the caller can repeat it. There are at most two
// calls of ReadAt: after a successful repair or reopening, or as a plain second try when neither
// worked.
bool KFileReadFile(KvrFileHandle handle, void* buffer, std::uint32_t count, std::uint32_t* read) {
    std::shared_ptr<OpenFile> held = FindOpenFile(handle);
    OpenFile* file = held.get();
    if (file == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    const auto guard = LockOpenFile(*file);
    if (read != nullptr) *read = 0;
    if (file->position >= file->Size()) return read != nullptr;
    // With 1000 bytes, a position of 900 and a count of 256, wanted is 100. The call then
    // succeeds, reports 100 and sets kErrorShortRead.
    const auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, file->Size() - file->position));
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    bool ok = file->ReadAt(file->position, bytes, wanted);
    const KvrSettings& settings = KvrArchiveManager::Instance().Settings();
    bool repaired = false;
    auto* archived = dynamic_cast<ArchivedFile*>(file);
    if (!ok && archived != nullptr && !settings.repairDisabled) {
        // The whole stored range is fetched again from the archive's storage
        // file when it has one; then the read is tried once more.
        repaired = archived->MarkStoredRangeRemote();
        RepairLog("Repair of %s: %s, %lld, %lld\n", file->Name().c_str(), repaired ? "success" : "failed",
                  static_cast<long long>(file->StoredOffset()), static_cast<long long>(file->StoredSize()));
        if (!repaired) {
            // The old file is kept because PurgeAndReopen returns null on failure, and the second
            // try and the error message below still need a file.
            const std::shared_ptr<OpenFile> old = held;
            held = PurgeAndReopen(handle, *archived);
            repaired = held != nullptr;
            if (!repaired) held = old;
            file = held.get();
        }
        // The replacement may have another size than the file wanted was worked out for, so the
        // range is checked again.
        if (repaired && file->position + wanted <= file->Size()) ok = file->ReadAt(file->position, bytes, wanted);
    }
    if (!ok && !repaired && !settings.noRetry) {
        // One more try with the thread's retry mark set.
        retryMark = true;
        ok = file->ReadAt(file->position, bytes, wanted);
        retryMark = false;
    }
    if (!ok) {
        const KvrArchive* archive = file->Archive();
        if (archive != nullptr)
            PushError(0, "KFileReadFile - %s - %s", file->Name().c_str(), archive->name.c_str());
        else
            PushError(0, "KFileReadFile - %s", file->Name().c_str());
        return false;
    }
    file->position += wanted;
    if (read != nullptr) *read = wanted;
    if (wanted < count) SetLastError(kErrorShortRead);
    return true;
}

// Handle 0 closes successfully, while an unknown or already closed handle gives false. The table
// lock covers only the removal, so storing a written file does not hold up other handles.
bool KFileCloseFile(KvrFileHandle handle) {
    if (handle == 0) return true;
    std::shared_ptr<OpenFile> file;
    {
        FileTable& table = Files();
        std::lock_guard guard(table.lock);
        const auto it = table.files.find(handle);
        if (it == table.files.end()) return false;
        file = std::move(it->second);
        table.files.erase(it);
    }
    // A file opened for writing is stored now.
    bool ok = file->Finish();
    // The archive pointer is taken before the file is dropped, and the file is dropped before
    // ReleaseIfUnused. Otherwise the file's own reference would keep the count above two and
    // nothing would be written back.
    const ArchivePtr archive = file->Holder();
    file.reset();
    // The release stands on the left of && so that it runs even when Finish failed.
    if (archive != nullptr) ok = ReleaseIfUnused(archive) && ok;
    return ok;
}

std::uint64_t KFileGetFileSize(KvrFileHandle handle) {
    const std::shared_ptr<OpenFile> file = FindOpenFile(handle);
    return file != nullptr ? file->Size() : ~0ull;
}

// The position is not checked against the size. Beyond the end, the next read simply yields 0
// bytes.
bool KFileSetPosition(KvrFileHandle handle, std::uint64_t position) {
    const std::shared_ptr<OpenFile> file = FindOpenFile(handle);
    if (file == nullptr) return false;
    const auto guard = LockOpenFile(*file);
    file->position = position;
    return true;
}

bool KFileLoadFile(KvrArchiveHandle archive, const char* name, void*& buffer, std::uint32_t* size, std::uint32_t extra,
                   std::uint32_t flags) {
    buffer = nullptr;
    // The buffer is null after any failure. The capacity of 0 is ignored because the block is
    // allocated here.
    return LoadInto(archive, name, flags, extra, 0, buffer, size, true);
}

bool KFileLoadFileInto(KvrArchiveHandle archive, const char* name, void* buffer, std::uint32_t capacity,
                       std::uint32_t* size, std::uint32_t extra, std::uint32_t flags) {
    return LoadInto(archive, name, flags, extra, capacity, buffer, size, false);
}

// For blocks from KFileLoadFile, which come from Memory::Allocate. A buffer filled by
// KFileLoadFileInto stays with its owner.
bool KFileUnloadFile(void* buffer) {
    Memory::Free(buffer);
    return true;
}

// The capacity must leave room for the terminator: a name of 8 characters needs 9. On failure the
// output is not touched.
bool KFileGetArchiveName(KvrArchiveHandle handle, char* output, std::size_t capacity) {
    const ArchivePtr archive = KvrArchiveManager::Instance().Find(handle);
    if (archive == nullptr || output == nullptr || capacity <= archive->name.size()) return false;
    std::memcpy(output, archive->name.c_str(), archive->name.size() + 1);
    return true;
}

// Gives "name#prefix" when both are set, otherwise whichever one is not empty. If both are empty
// the output is an empty string and the result is true. A capacity of 0 is refused first because
// capacity - 1 would wrap round.
bool FormatDisplayName(KvrArchiveHandle handle, char* output, std::size_t capacity) {
    const ArchivePtr archive = KvrArchiveManager::Instance().Find(handle);
    if (archive == nullptr || output == nullptr || capacity == 0) return false;
    if (!archive->name.empty() && !archive->prefix.empty())
        return String::Format(output, capacity, "%s#%s", archive->name.c_str(), archive->prefix.c_str()) < capacity - 1;
    const std::string& text = archive->name.empty() ? archive->prefix : archive->name;
    if (capacity <= text.size()) return false;
    std::memcpy(output, text.c_str(), text.size() + 1);
    return true;
}

// The open count is not checked, so this also answers for a closed archive that open files still
// hold.
bool KFileGetHeaderOffset(KvrArchiveHandle handle, std::uint64_t& offset) {
    const ArchivePtr archive = KvrArchiveManager::Instance().Find(handle);
    if (archive == nullptr) return false;
    offset = archive->headerOffset;
    return true;
}

}  // namespace Quillmar::Kavro
