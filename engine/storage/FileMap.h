#pragma once
// The torrent's byte space mapped onto the storage files of its entries, by
// each entry's start offset. Entries of size 0 have no file and no element.

#include "engine/storage/ProgressCallback.h"
#include "engine/storage/StorageFile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace Quillmar::Torrent::Rasterbar {

class FileMap {
public:
    // Results of ReadRange and WriteRange.
    static constexpr int kRangeDone = 0;
    static constexpr int kReadShort = 1;
    static constexpr int kReadBeyondPiece = 4;
    static constexpr int kWriteShort = 5;

    FileMap(std::int64_t pieceLength, std::int64_t pieceCount) : pieceLength_(pieceLength), pieceCount_(pieceCount) {}

    // Makes the storage file of every entry, in order. False at the first
    // factory that fails (the files made so far stay until the next Build).
    // total: the sum of all entry sizes seen.
    bool Build(std::span<const StorageEntry> entries, std::int64_t& total, ProgressCallback* callback,
               const EntryAcceptance& accepts);

    int ReadRange(std::uint32_t length, std::int64_t piece, std::int64_t offset, void* buffer);
    int WriteRange(std::uint32_t length, std::int64_t piece, std::int64_t offset, const void* buffer);
    // Whether every file segment of the piece holds its data.
    bool HasPieceData(std::int64_t piece);
    void ReleaseAll();
    // Finalises the storage file of torrent file `index` (counting every
    // entry, also those without a storage file). False when that failed.
    // lock: as StorageFile::Finalize takes it.
    bool FinalizeFile(std::int64_t index, std::unique_lock<std::mutex>* lock = nullptr);
    // StorageFile::CopyAhead on the storage file of torrent file `index`.
    bool CopyAhead(std::int64_t index, std::int64_t offset, std::int64_t length,
                   std::unique_lock<std::mutex>* lock = nullptr);
    // Forgets the piece's data (it failed its hash) in every file it touches.
    void ClearPiece(std::int64_t piece);
    // Whether every byte of the piece is there and passed its hash (in this
    // run or, as the files record it, in an earlier one).
    bool IsPieceVerified(std::int64_t piece);
    // Records durably, in every file it touches, that the piece passed its
    // hash. False when a file could not record it.
    bool CommitPiece(std::int64_t piece);

    std::int64_t PieceSize(std::int64_t piece) const;
    // The storage file of torrent file `index`; null when it has none.
    StorageFile* FileOf(std::int64_t index) const;

private:
    // operation(file, in-file offset, buffer, count): the count may come
    // back lowered. Returns the bytes walked, or -1 when an operation
    // failed or stopped short.
    template <class Operation>
    std::int64_t ForEachSegment(std::int64_t piece, std::int64_t offset, std::byte* buffer, std::int64_t length,
                                Operation&& operation);

    std::map<std::int64_t, std::unique_ptr<StorageFile>> files_;
    std::vector<StorageFile*> byIndex_;
    std::int64_t total_ = 0;
    std::int64_t pieceLength_;
    std::int64_t pieceCount_;
};

}  // namespace Quillmar::Torrent::Rasterbar
