#pragma once
// The records every file operation speaks in: open-mode bits, the core
// attribute bits, the file information record, the open-file handle and the
// entries a directory enumeration reports.

#include <atomic>
#include <cstdint>

#include "core/time/CoreTime.h"

namespace Quillmar {

// Bits of the open mode of a file. Of the disposition bits, create-new goes
// before create-always, which goes before open-existing; with none of them
// the file is opened, or created when it is missing.
struct FileOpenMode {
    using Bits = std::uint32_t;
    static constexpr Bits kRead = 0x1;
    static constexpr Bits kWrite = 0x2;
    // Advisory only: Linux has no share-deny opens, so these change nothing.
    static constexpr Bits kShareRead = 0x4;
    static constexpr Bits kShareWrite = 0x8;  // also: never trust cached file information
    static constexpr Bits kWriteThrough = 0x40;
    static constexpr Bits kTemporary = 0x80;      // a hint with no effect on Linux
    static constexpr Bits kCreateAlways = 0x100;  // create, or empty an existing file
    static constexpr Bits kAppend = 0x200;        // the position starts at the end
    static constexpr Bits kTruncate = 0x400;      // create-always as well
    static constexpr Bits kCreateNew = 0x800;     // fail when the file exists
    static constexpr Bits kOpenExisting = 0x1000;
    static constexpr Bits kAllowFastPreallocation = 0x2000;
    static constexpr Bits kAllowSlowPreallocation = 0x4000;

    static constexpr Bits kCreateBits = kCreateAlways | kTruncate | kCreateNew;
};

// The core attribute bits of a file or directory.
struct FileAttribute {
    static constexpr std::uint32_t kReadOnly = 0x01;
    static constexpr std::uint32_t kHidden = 0x02;
    static constexpr std::uint32_t kSystem = 0x04;
    static constexpr std::uint32_t kArchive = 0x08;
    static constexpr std::uint32_t kTemporary = 0x10;
    static constexpr std::uint32_t kNormal = 0x20;  // everything that is not a directory
    static constexpr std::uint32_t kDirectory = 0x40;
};

// What a path names.
struct FileKind {
    static constexpr std::int32_t kMissing = 0;
    static constexpr std::int32_t kFile = 1;
    static constexpr std::int32_t kDirectory = 2;
};

// The 64-byte file information record.
struct FileInfo {
    const char* name = nullptr;  // may be null
    std::int64_t size = 0;
    std::int64_t sizeOnDisk = 0;   // the space the file really occupies
    std::uint32_t attributes = 0;  // FileAttribute bits
    CoreTime creationTime = 0;
    CoreTime lastWriteTime = 0;
    CoreTime lastAccessTime = 0;
    std::int32_t kind = FileKind::kMissing;
    bool isFile = false;  // the kNormal attribute
};
static_assert(sizeof(FileInfo) == 64);

// One open file, allocated by the layer that opened it and freed by its
// Close. The name's bytes are stored right behind the record.
struct FileHandle {
    int descriptor = -1;  // -1 when there is no open descriptor
    FileOpenMode::Bits openMode = 0;
    std::atomic<bool> infoValid{false};  // `info` is current; writes clear it
    bool sparse = false;                 // SetSparse was called: ZeroRange may punch holes
    FileInfo info{};                     // its name points at `name`
    const char* name = nullptr;          // the path as opened, shown in error texts
};

// One entry of a directory enumeration.
struct DirectoryEntry {
    const char* directory = nullptr;  // the directory path as the caller gave it
    const char* name = nullptr;       // the entry's name
    void* userData = nullptr;         // the caller's enumeration data
    bool isDirectory = false;
};

// Returning false stops the enumeration.
using EnumerationCallback = bool (*)(const DirectoryEntry& entry);

}  // namespace Quillmar
