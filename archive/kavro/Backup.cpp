// The interrupted-write recovery that runs before every archive open: a
// backup beside the archive ("<archive>.writeCacheBackup") saves the header
// and the table region as they were before a write-back began. When it is
// whole (its exact length and its closing MD5), both are copied back and the
// archive is cut to the end of the region. An invalid backup is deleted
// without touching the archive; a whole one is deleted once it is back in
// place, and kept when putting it back failed, so that the next open tries
// again instead of losing the only copy of the old header and tables.
//
// Backup layout: u64 header offset, u32 header size, u32 reserved, u64 region
// start, u32 region length, u32 reserved, the header bytes, the region bytes,
// and the MD5 of everything before it.

#include <sys/file.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive/kavro/Archive.h"
#include "core/file/File.h"
#include "core/file/FileHandlePtr.h"
#include "core/hash/MD5.h"

namespace Quillmar::Kavro {

namespace {

constexpr std::uint32_t kHeadSize = 32;
constexpr std::uint32_t kChunk = 1u << 20;

// Copies [from, from + length) of the backup to `to` in the archive.
bool CopyBack(FileHandle* backup, std::uint64_t from, FileHandle* archive, std::uint64_t to, std::uint64_t length) {
    std::vector<std::uint8_t> buffer(std::min<std::uint64_t>(length, kChunk));
    for (std::uint64_t done = 0; done < length;) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunk, length - done));
        if (!File::ReadAtExact(backup, buffer.data(), static_cast<std::int64_t>(from + done), piece) ||
            !File::WriteAtBuffer(archive, buffer.data(), static_cast<std::int64_t>(to + done), piece))
            return false;
        done += piece;
    }
    return true;
}

enum class Outcome { kInvalid, kRestored, kFailed };

Outcome Restore(const std::string& archivePath, FileHandle* backup, std::uint64_t backupSize) {
    std::uint8_t head[kHeadSize];
    if (backupSize < kHeadSize + 16 || !File::ReadAtExact(backup, head, 0, kHeadSize)) return Outcome::kInvalid;
    const std::uint64_t headerOffset = Kvr::Read64(head);
    const std::uint32_t headerSize = Kvr::Read32(head + 8);
    const std::uint64_t regionStart = Kvr::Read64(head + 16);
    const std::uint32_t regionLength = Kvr::Read32(head + 24);
    if (backupSize >= (1ull << 32) || backupSize != std::uint64_t{kHeadSize} + headerSize + regionLength + 16)
        return Outcome::kInvalid;

    // The MD5 of everything before the last 16 bytes.
    MD5Context context;
    context.Init();
    std::vector<std::uint8_t> buffer(kChunk);
    const std::uint64_t body = backupSize - 16;
    for (std::uint64_t done = 0; done < body;) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunk, body - done));
        if (!File::ReadAtExact(backup, buffer.data(), static_cast<std::int64_t>(done), piece)) return Outcome::kInvalid;
        context.Update(buffer.data(), piece);
        done += piece;
    }
    std::uint8_t expected[16], actual[16];
    context.Final(actual);
    if (!File::ReadAtExact(backup, expected, static_cast<std::int64_t>(body), 16) ||
        std::memcmp(expected, actual, 16) != 0)
        return Outcome::kInvalid;

    File::FileHandlePtr archive =
        File::OpenOwned(archivePath.c_str(), FileOpenMode::kRead | FileOpenMode::kWrite | FileOpenMode::kOpenExisting);
    const bool restored = archive != nullptr &&
                          CopyBack(backup, kHeadSize + headerSize, archive.get(), regionStart, regionLength) &&
                          CopyBack(backup, kHeadSize, archive.get(), headerOffset, headerSize) &&
                          File::SetEndOfFile(archive.get(), static_cast<std::int64_t>(regionStart + regionLength), 0) &&
                          File::Flush(archive.get());
    return restored ? Outcome::kRestored : Outcome::kFailed;
}

void PutHead(std::uint8_t* head, std::uint64_t headerOffset, std::uint32_t headerSize, std::uint64_t regionStart,
             std::uint32_t regionLength) {
    std::memset(head, 0, kHeadSize);
    Kvr::Write64(head, headerOffset);
    Kvr::Write32(head + 8, headerSize);
    Kvr::Write64(head + 16, regionStart);
    Kvr::Write32(head + 24, regionLength);
}

// Appends [from, from + length) of the archive's file to the backup at `to`, feeding the digest.
bool CopyOut(ArchiveStream& archive, std::uint64_t from, FileHandle* backup, std::uint64_t to, std::uint64_t length,
             MD5Context& context) {
    std::vector<std::uint8_t> buffer(std::min<std::uint64_t>(std::max<std::uint64_t>(length, 1), kChunk));
    for (std::uint64_t done = 0; done < length;) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunk, length - done));
        if (!archive.ReadAt(from + done, buffer.data(), piece) ||
            !File::WriteAtBuffer(backup, buffer.data(), static_cast<std::int64_t>(to + done), piece))
            return false;
        context.Update(buffer.data(), piece);
        done += piece;
    }
    return true;
}

// An exclusive lock on the open backup, without waiting.
bool Lock(FileHandle* file) { return ::flock(file->descriptor, LOCK_EX | LOCK_NB) == 0; }

}  // namespace

void RestoreFromBackup(const std::string& archivePath) {
    const std::string backupPath = archivePath + ".writeCacheBackup";
    if (!File::IsPlainFile(backupPath.c_str())) return;
    {
        File::FileHandlePtr backup =
            File::OpenOwned(backupPath.c_str(), FileOpenMode::kRead | FileOpenMode::kOpenExisting);
        // A writer that is still alive holds its backup locked: its write-back is not interrupted.
        if (backup != nullptr && !Lock(backup.get())) return;
        const FileInfo* info = backup != nullptr ? File::GetHandleInfo(backup.get()) : nullptr;
        if (info != nullptr && info->size >= 0 &&
            Restore(archivePath, backup.get(), static_cast<std::uint64_t>(info->size)) == Outcome::kFailed)
            return;
        File::Delete(backupPath.c_str());
    }
}

File::FileHandlePtr WriteBackup(const KvrArchive& archive, const std::string& backupPath, std::uint64_t regionStart,
                                std::uint64_t regionEnd) {
    // The header size saved: 32 for version 0, 44 for version 1, 208 otherwise,
    // never past the file's end (a small archive may be shorter than 208 bytes).
    std::uint32_t headerSize = archive.header.version == 0   ? Kvr::kHeaderSizeV0
                               : archive.header.version == 1 ? Kvr::kHeaderSizeV1
                                                             : Kvr::kHeaderSizeV3;
    headerSize =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(headerSize, archive.fileSize - archive.headerOffset));
    const std::uint64_t regionLength = regionEnd - regionStart;
    if (regionEnd < regionStart || regionLength + headerSize + kHeadSize + 16 >= (1ull << 32)) return nullptr;

    // Written whole under another name and locked, then moved into place, so
    // that an open never meets a partial backup; a backup already there
    // belongs to another writer and is never replaced.
    const std::string partial = backupPath + ".new";
    File::FileHandlePtr backup =
        File::OpenOwned(partial.c_str(), FileOpenMode::kRead | FileOpenMode::kWrite | FileOpenMode::kShareRead);
    if (backup == nullptr || !Lock(backup.get())) return nullptr;
    std::uint8_t head[kHeadSize];
    PutHead(head, archive.headerOffset, headerSize, regionStart, static_cast<std::uint32_t>(regionLength));
    MD5Context context;
    context.Init();
    context.Update(head, kHeadSize);
    std::uint8_t digest[16];
    bool ok = File::SetEndOfFile(backup.get(), 0, 0) && File::WriteAtBuffer(backup.get(), head, 0, kHeadSize) &&
              CopyOut(*archive.stream, archive.headerOffset, backup.get(), kHeadSize, headerSize, context) &&
              CopyOut(*archive.stream, regionStart, backup.get(), kHeadSize + headerSize, regionLength, context);
    if (ok) {
        context.Final(digest);
        ok = File::WriteAtBuffer(backup.get(), digest, static_cast<std::int64_t>(kHeadSize + headerSize + regionLength),
                                 16) &&
             File::Flush(backup.get()) && File::Move(partial.c_str(), backupPath.c_str());
    }
    if (!ok) {
        File::Delete(partial.c_str());
        return nullptr;
    }
    return backup;
}

}  // namespace Quillmar::Kavro
