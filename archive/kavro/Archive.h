#pragma once
// The archive manager and the archive object behind the handles of Kavro.h.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/kavro/ArchiveStream.h"
#include "archive/kavro/Kavro.h"
#include "archive/kvr/KvrFormat.h"
#include "core/file/FileHandlePtr.h"

namespace Quillmar::Kavro {

struct WriteState;  // WriteBack.h

struct KvrArchive {
    std::recursive_mutex lock;  // while the tables load
    std::unique_ptr<ArchiveStream> stream;
    std::uint64_t fileSize = 0;
    int priority = 0;
    std::int32_t serial = 0;
    KvrArchiveHandle id = 0;
    Kvr::ArchiveHeader header;
    std::uint64_t headerOffset = 0;
    std::uint64_t archiveEnd = 0;
    std::uint64_t userDataOffset = 0;
    std::uint32_t userDataSize = 0;
    std::uint32_t flags = 0;
    std::uint32_t sectorSize = 0;
    bool tablesCompressed = false;
    std::string name;
    std::string path;  // the archive's file, as opened
    std::string prefix;
    std::uint32_t attributeBits = 0;
    std::vector<Kvr::KvrBlock> blocks;
    std::vector<Kvr::HashEntry> hashes;
    bool tablesLoaded = false;
    std::uint16_t locale = 0;
    std::uint8_t platform = 0;
    std::uint32_t keptAttributes = 5;
    std::atomic<int> openCount{1};
    // Set once modifications began: the changes wait in memory (tables, name
    // set) until the last reference goes and they are written back.
    std::shared_ptr<WriteState> writing;

    // Reads bytes at a position inside the archive (relative to its header),
    // never past the archive end.
    bool ReadArchived(std::uint64_t position, void* buffer, std::uint64_t length) const;
    // Loads the tables once; false when they cannot be read.
    bool LoadTables();
    // A stored table checked against its digest when the archive has chunk digests.
    bool ReadTable(std::uint64_t position, std::uint64_t size, const Kvr::Digest& digest,
                   std::vector<std::uint8_t>& stored);
};

using ArchivePtr = std::shared_ptr<KvrArchive>;

// Library settings; nothing in this program changes them.
struct KvrSettings {
    bool noRetry = false;         // a failed read is not tried a second time
    bool repairDisabled = false;  // no repair anywhere: files get the plain error handler
};

class KvrArchiveManager {
public:
    static KvrArchiveManager& Instance();

    std::recursive_mutex& ArchivesLock() { return archivesLock_; }
    // Inserts in search order: priority, then serial, both descending.
    void Insert(const ArchivePtr& archive);
    void Remove(const KvrArchive* archive);
    ArchivePtr Find(KvrArchiveHandle id);
    // The set in search order (a copy, taken under the lock).
    std::vector<ArchivePtr> InOrder();
    std::int32_t NextSerial() { return serialCounter_.fetch_add(1); }
    KvrArchiveHandle NextId() { return nextId_.fetch_add(1); }
    const std::string& BaseDirectory() const { return baseDirectory_; }
    KvrSettings& Settings() { return settings_; }

private:
    KvrArchiveManager();

    std::recursive_mutex archivesLock_;
    std::vector<ArchivePtr> archives_;
    std::atomic<std::int32_t> serialCounter_{0};
    std::atomic<KvrArchiveHandle> nextId_{1};
    std::string baseDirectory_;
    KvrSettings settings_;
};

// Undoes an interrupted write-back from the archive's backup file, which is
// deleted afterwards unless it was whole and putting it back failed (it is
// then the only copy of the old header and tables); nothing happens without one.
void RestoreFromBackup(const std::string& archivePath);
// Saves the archive's header and the table region [regionStart, regionEnd)
// to the backup file, flushed, and hands it back open and locked: while the
// writer holds it, opens leave it alone. Null (and no backup) on failure,
// also when a backup is already there.
File::FileHandlePtr WriteBackup(const KvrArchive& archive, const std::string& backupPath, std::uint64_t regionStart,
                                std::uint64_t regionEnd);

// KFileOpenArchive on an archive stream already open: `name` is the name
// the archive is known by.
// `path` is the archive's file when the stream is one (write-back needs it).
bool OpenArchiveOnStream(std::unique_ptr<ArchiveStream> stream, const std::string& name, int priority,
                         std::uint32_t flags, KvrArchiveHandle& out, const std::string& path = {});

// Finds and validates the archive header in the archive's file and fills in
// its header fields; pushes the reason and sets the last error on failure.
bool SearchHeader(KvrArchive& archive);

void SetLastError(std::int32_t code);
// Pushes a formatted text with the archive source number.
void PushError(std::int32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace Quillmar::Kavro
