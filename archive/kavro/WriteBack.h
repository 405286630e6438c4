#pragma once
// Changes to an archive opened for writing: new and replaced files, removed
// entries, and the write-back when the archive's last reference goes.
//
// The write-back is crash-safe. Before the first change the header and the
// table region (the lowest table to the file's end) go to the backup file;
// only then is the header's magic zeroed. New stored data and the new tables
// are written at or after the region's start, never over data the old
// tables still name, so putting the backup back always gives the old
// archive whole. The new header is written after the data and tables are
// flushed, and deleting the backup is the commit: a process killed at any
// point before it leaves a backup that the next open restores.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "archive/kavro/Archive.h"
#include "archive/kavro/ArchivedFile.h"
#include "core/file/FileHandlePtr.h"

namespace Quillmar::Kavro {

struct WriteState {
    std::string backupPath;
    File::FileHandlePtr backup;   // held open and locked until the commit
    std::set<std::string> names;  // the name set, written as "(listfile)"
    std::uint64_t nextFree = 0;   // archive position of the next stored data
    bool truncate = true;         // cut the file after the new tables
};

// Creates an entry for `name` and opens it for writing (flags as
// KFileCreateFile); null with the last error set on failure.
std::unique_ptr<OpenFile> CreateArchivedFile(const ArchivePtr& archive, const std::string& name, std::uint64_t size,
                                             std::uint32_t flags);

// Begins modifications once (backup, name set, special files dropped, magic
// zeroed); false for an archive not opened for writing or when the backup
// cannot be made.
bool BeginModifications(KvrArchive& archive);

// Removes the entry the archive answers for name; false when there is none.
bool RemoveEntry(KvrArchive& archive, std::string_view name);

// Stores the entry for a name and a block index (s_InsertHashEntry),
// growing the table once when it is full.
bool InsertHashEntry(KvrArchive& archive, std::string_view name, std::uint32_t blockIndex);

// The close callback: writes the listfile, attributes, tables and header,
// flushes, and deletes the backup. On failure the backup stays for the next
// open to restore.
bool WriteArchiveChanges(const ArchivePtr& archive);

}  // namespace Quillmar::Kavro
