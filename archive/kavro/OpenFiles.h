#pragma once
// The library's table of open files and the lookups behind the handles,
// shared by the reading and the writing operations.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "archive/kavro/Archive.h"
#include "archive/kavro/ArchivedFile.h"

namespace Quillmar::Kavro {

// Flag 0x20 gives the file its own lock.
KvrFileHandle RegisterFile(std::unique_ptr<OpenFile> file, std::uint32_t flags = 0);
// Shared: a call under way keeps its file alive when another thread closes the handle.
std::shared_ptr<OpenFile> FindOpenFile(KvrFileHandle handle);
// Holds the file's own lock when it has one.
std::unique_lock<std::mutex> LockOpenFile(OpenFile& file);

// Finds a name as GetFileBlockEntry does; for a loose answer loosePath is
// the file's path.
Lookup FindEntry(KvrArchiveHandle handle, const char* name, const Kvr::Digest* expectedMD5, std::uint32_t flags,
                 std::uint64_t expectedSize, ArchivePtr& archive, std::uint32_t& blockIndex, std::string& loosePath);

// The name joined to the base directory (the program's folder).
std::string JoinBase(const std::string& name);

// Drops the archive from the set once its handle was closed and no file
// holds it, writing its pending changes back first; the write-back's result.
bool ReleaseIfUnused(const ArchivePtr& archive);

}  // namespace Quillmar::Kavro
