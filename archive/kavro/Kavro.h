#pragma once
// The archive library's public operations: open KVR archives (also one
// appended to another file at a multiple of 512 bytes), find names across
// every open archive in priority order or as loose files, and read or load
// those files with their sector checksums and MD5 chunk digests checked.
//
// Handles are ids that are never reused, so a handle kept after its archive
// or file went away is refused instead of naming something else.

#include <cstdint>

#include "archive/kvr/KvrFormat.h"

namespace Quillmar::Kavro {

using KvrArchiveHandle = std::uint64_t;  // 0: none
using KvrFileHandle = std::uint64_t;     // 0: none

// Archive open flags.
inline constexpr std::uint32_t kArchiveHeaderAtStart = 0x8;   // no 512-byte search
inline constexpr std::uint32_t kArchiveWrite = 0x10;          // changes are written back at the last close
inline constexpr std::uint32_t kArchiveKeepSearching = 0x20;  // open the last valid header
inline constexpr std::uint32_t kArchiveBlockCache = 0x80;     // reads through a cache of 1 MiB blocks
inline constexpr std::uint32_t kArchiveLoadTables = 0x800;    // load the tables while opening
inline constexpr std::uint32_t kArchiveNoTruncate = 0x4000;   // the write-back never shortens the file
inline constexpr std::uint32_t kArchiveDropOnly = 0x10000;    // entries can be purged without a write-back

// File open flags.
inline constexpr std::uint32_t kFileLoose = 0x1;               // a loose file at the name
inline constexpr std::uint32_t kFileLooseLastComponent = 0x2;  // the name's last component in the base directory
inline constexpr std::uint32_t kFileAllowNotRecorded = 0x4;    // all-zero chunk digests pass
inline constexpr std::uint32_t kFileNoArchives = 0x8;
inline constexpr std::uint32_t kFileClosedArchives = 0x10;      // also archives whose open count is 0
inline constexpr std::uint32_t kFileBlockCache = 0x80;          // loose files: reads through a cache of 1 MiB blocks
inline constexpr std::uint32_t kFileShared = 0x20;              // the handle may be shared between threads
inline constexpr std::uint32_t kFileCollectBadSectors = 0x800;  // sectors that do not decode are zeros, not a failure
inline constexpr std::uint32_t kFileAfterArchive = 0x1000;      // the archives after the given one

// Creation flags (with the new entry's block flags of KvrFormat.h).
inline constexpr std::uint32_t kCreateReplace = 0x1;  // an existing entry of the name is removed first
inline constexpr std::uint32_t kCreateLoose = 0x2;    // a loose file at the name instead

// Lookup answers of GetFileBlockEntry.
enum class Lookup { kNotFound = 0, kArchived = 1, kDirectoryLoose = 2, kLoose = 3, kDeleted = 4 };

// Last-error numbers.
inline constexpr std::int32_t kErrorNotFound = 2;
inline constexpr std::int32_t kErrorOpenFailed = 5;
inline constexpr std::int32_t kErrorInvalidHandle = 6;
inline constexpr std::int32_t kErrorShortRead = 38;
inline constexpr std::int32_t kErrorInvalidArgument = 87;
inline constexpr std::int32_t kErrorCannotRemove = 104;
inline constexpr std::int32_t kErrorExists = 183;
inline constexpr std::int32_t kErrorNotArchive = 108;
inline constexpr std::int32_t kErrorUnusable = 1006;
inline constexpr std::int32_t kErrorTables = 2200;

bool KFileOpenArchive(const char* path, int priority, std::uint32_t flags, KvrArchiveHandle& out);
bool KFileCloseArchive(KvrArchiveHandle archive);
// 0 failure, 1 a file inside an archive, 2 a loose file. expectedMD5 null or
// all zero accepts any entry; expectedSize all ones accepts any size.
int KFileOpenFileEx(KvrArchiveHandle archive, const char* name, const Kvr::Digest* expectedMD5, std::uint32_t flags,
                    KvrFileHandle& out, std::uint32_t* blockIndex = nullptr, std::uint64_t expectedSize = ~0ull);
// Reads at the file's position and moves it on. At or past the end: 0 bytes,
// true only when `read` is given.
bool KFileReadFile(KvrFileHandle file, void* buffer, std::uint32_t count, std::uint32_t* read);
bool KFileCloseFile(KvrFileHandle file);
std::uint64_t KFileGetFileSize(KvrFileHandle file);  // all ones for an unknown handle
bool KFileSetPosition(KvrFileHandle file, std::uint64_t position);

// Adds an entry to an archive opened for writing (or, with kCreateLoose, a
// loose file at the name) and opens it for writing at most `size` bytes.
// The first change saves the archive's header and tables to a backup; every
// change is written back when the archive's last reference goes, and the
// backup undoes an interrupted write-back at the next open. An archived file
// is stored, in the form its flags ask for, when it is closed.
bool KFileCreateFile(KvrArchiveHandle archive, const char* name, std::uint64_t size, std::uint32_t flags,
                     KvrFileHandle& out);
// Writes at the end of what was written so far.
bool KFileWriteFile(KvrFileHandle file, const void* buffer, std::uint32_t count, std::uint32_t* written);
// 0 failure, 1 the archive's entry removed, 2 the loose file deleted.
int KFilePurgeFile(KvrArchiveHandle archive, const char* name, std::uint32_t flags);

// The whole file in a new buffer of size + extra bytes, the extra bytes zero.
bool KFileLoadFile(KvrArchiveHandle archive, const char* name, void*& buffer, std::uint32_t* size, std::uint32_t extra,
                   std::uint32_t flags);
// The same into the caller's buffer of `capacity` bytes; false when it does not fit.
bool KFileLoadFileInto(KvrArchiveHandle archive, const char* name, void* buffer, std::uint32_t capacity,
                       std::uint32_t* size, std::uint32_t extra, std::uint32_t flags);
bool KFileUnloadFile(void* buffer);

// The handle's archive is open (known to the manager).
bool GetArchivePtr(KvrArchiveHandle archive);
Lookup GetFileBlockEntry(KvrArchiveHandle archive, const char* name, const Kvr::Digest* expectedMD5,
                         std::uint32_t flags, KvrArchiveHandle* found, std::uint32_t* blockIndex,
                         std::uint64_t expectedSize = ~0ull);
bool KFileGetArchiveName(KvrArchiveHandle archive, char* output, std::size_t capacity);
bool FormatDisplayName(KvrArchiveHandle archive, char* output, std::size_t capacity);
// Where the accepted header lies in the archive's file.
bool KFileGetHeaderOffset(KvrArchiveHandle archive, std::uint64_t& offset);

std::int32_t KFileGetLastError();

}  // namespace Quillmar::Kavro
