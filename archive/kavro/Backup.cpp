// The interrupted-write recovery that runs before every archive open: a
// backup beside the archive ("<archive>.writeCacheBackup") saves the header
// and the table region as they were before a write-back began. When it is
// whole (its exact length and its closing MD5), both are copied back and the
// archive is cut to the end of the region; the backup is deleted in any case.
//
// Backup layout: u64 header offset, u32 header size, u32 reserved, u64 region
// start, u32 region length, u32 reserved, the header bytes, the region bytes,
// and the MD5 of everything before it.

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

bool Restore(const std::string& archivePath, FileHandle* backup, std::uint64_t backupSize) {
    std::uint8_t head[kHeadSize];
    if (backupSize < kHeadSize + 16 || !File::ReadAtExact(backup, head, 0, kHeadSize)) return false;
    const std::uint64_t headerOffset = Kvr::Read64(head);
    const std::uint32_t headerSize = Kvr::Read32(head + 8);
    const std::uint64_t regionStart = Kvr::Read64(head + 16);
    const std::uint32_t regionLength = Kvr::Read32(head + 24);
    if (backupSize >= (1ull << 32) || backupSize != std::uint64_t{kHeadSize} + headerSize + regionLength + 16)
        return false;

    // The MD5 of everything before the last 16 bytes.
    MD5Context context;
    context.Init();
    std::vector<std::uint8_t> buffer(kChunk);
    const std::uint64_t body = backupSize - 16;
    for (std::uint64_t done = 0; done < body;) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunk, body - done));
        if (!File::ReadAtExact(backup, buffer.data(), static_cast<std::int64_t>(done), piece)) return false;
        context.Update(buffer.data(), piece);
        done += piece;
    }
    std::uint8_t expected[16], actual[16];
    context.Final(actual);
    if (!File::ReadAtExact(backup, expected, static_cast<std::int64_t>(body), 16) ||
        std::memcmp(expected, actual, 16) != 0)
        return false;

    File::FileHandlePtr archive =
        File::OpenOwned(archivePath.c_str(), FileOpenMode::kRead | FileOpenMode::kWrite | FileOpenMode::kOpenExisting);
    return archive != nullptr && CopyBack(backup, kHeadSize + headerSize, archive.get(), regionStart, regionLength) &&
           CopyBack(backup, kHeadSize, archive.get(), headerOffset, headerSize) &&
           File::SetEndOfFile(archive.get(), static_cast<std::int64_t>(regionStart + regionLength), 0) &&
           File::Flush(archive.get());
}

}  // namespace

void RestoreFromBackup(const std::string& archivePath) {
    const std::string backupPath = archivePath + ".writeCacheBackup";
    if (!File::IsPlainFile(backupPath.c_str())) return;
    {
        File::FileHandlePtr backup =
            File::OpenOwned(backupPath.c_str(), FileOpenMode::kRead | FileOpenMode::kOpenExisting);
        const FileInfo* info = backup != nullptr ? File::GetHandleInfo(backup.get()) : nullptr;
        if (info != nullptr && info->size >= 0)
            Restore(archivePath, backup.get(), static_cast<std::uint64_t>(info->size));
    }
    File::Delete(backupPath.c_str());
}

}  // namespace Quillmar::Kavro
