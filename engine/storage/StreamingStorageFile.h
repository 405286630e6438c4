#pragma once
// A "streaming" entry the application accepts: kept in a partial storage
// file (content, presence bitfield, trailer) at the entry's own path.
//
// The bitfield vouches only for data that passed its piece's hash: written
// bytes are remembered in memory until their piece is verified, and a block
// gets its bit once every byte of it is verified. A block shared with a
// neighbouring piece (an entry that does not start on a block boundary of
// the torrent) is thus present for each piece's own part of it.

#include "archive/storage/PartialFile.h"
#include "engine/storage/ByteRanges.h"
#include "engine/storage/ProgressCallback.h"
#include "engine/storage/StorageError.h"
#include "engine/storage/StorageFile.h"

#include <memory>

namespace Quillmar::Torrent::Rasterbar {

class StreamingStorageFile final : public EntryStorageFile {
public:
    StreamingStorageFile(std::string path, std::int64_t size, std::int32_t streamVersion)
        : EntryStorageFile(std::move(path), size), streamVersion_(streamVersion) {}

    // Creates the folder and opens the storage file; a failure is written
    // to the storage error log. The callback stops the open's retries.
    bool Init(ProgressCallback* callback);

    bool Read(std::int64_t offset, void* buffer, std::uint32_t& length) override;
    bool Write(std::int64_t offset, const void* buffer, std::uint32_t& length) override;
    bool IsFinished() override { return HasRange(0, GetSize()); }
    bool HasRange(std::int64_t offset, std::int64_t length) override;
    bool IsVerified(std::int64_t offset, std::int64_t length) override;
    int GetType() const override { return kStorageStreaming; }
    void Release() override;
    // Forgets the range's bytes; the rest of a block it shares stays.
    void ClearRange(std::int64_t offset, std::int64_t length) override;
    bool CommitVerified(std::int64_t offset, std::int64_t length) override;

private:
    static bool ContinueThunk(std::int64_t done, void* object);
    // The open source; an operation that finds none opens it again.
    Storage::PartialFile* Source();
    std::unique_ptr<Storage::PartialFile> Open();
    // Every byte of the range lies in a present block or in `parts`.
    bool Covered(Storage::PartialFile& source, std::int64_t offset, std::int64_t length, const ByteRanges& parts);

    std::int32_t streamVersion_;
    ProgressCallback* callback_ = nullptr;
    std::unique_ptr<Storage::PartialFile> source_;
    // Bytes outside present blocks: every one written this run, and those
    // of them that passed their hash.
    ByteRanges written_;
    ByteRanges verified_;
};

}  // namespace Quillmar::Torrent::Rasterbar
