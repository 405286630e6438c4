/*
 * Maps pieces of the torrent onto the files that hold them. Build lays the entries end to end and
 * keys each file by its start offset; ForEachSegment then cuts a piece range at the file borders
 * and hands every part to an operation. Reading, writing, checking, clearing and committing are
 * such operations, while finalizing and copying ahead address one file by its entry index through
 * byIndex_.
 */
#include "engine/storage/FileMap.h"

#include "engine/storage/StorageFileFactory.h"

#include <algorithm>

namespace Quillmar::Torrent::Rasterbar {

bool FileMap::Build(std::span<const StorageEntry> entries, std::int64_t& total, ProgressCallback* callback,
                    const EntryAcceptance& accepts) {
    files_.clear();
    byIndex_.assign(entries.size(), nullptr);
    total = 0;
    total_ = 0;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const StorageEntry& entry = entries[index];
        std::unique_ptr<StorageFile> file = CreateStorageFile(entry, callback, accepts);
        if (file == nullptr) return false;
        // An empty file is created but not kept: it holds no bytes of a piece, and it would share
        // its start offset with the next file. Its byIndex_ slot stays null.
        if (file->GetSize() > 0) {
            byIndex_[index] = file.get();
            files_[total] = std::move(file);
        }
        total += entry.size;
        total_ = total;
    }
    return true;
}

template <class Operation>
std::int64_t FileMap::ForEachSegment(std::int64_t piece, std::int64_t offset, std::byte* buffer, std::int64_t length,
                                     Operation&& operation) {
    // With pieces of 100 bytes and files of 150 and 100, piece 1 starts at position 100: the first
    // part is 50 bytes at 100 in the first file, the second 50 bytes at 0 in the next.
    const std::int64_t position = piece * pieceLength_ + offset;
    auto it = files_.upper_bound(position);
    if (it == files_.begin()) return 0;
    --it;
    std::int64_t inFile = position - it->first;
    std::int64_t done = 0;
    for (; done < length && it != files_.end(); ++it, inFile = 0) {
        StorageFile& file = *it->second;
        const std::int64_t wanted = std::min(file.GetSize() - inFile, length - done);
        if (wanted <= 0) break;  // past the end of the torrent
        auto count = static_cast<std::uint32_t>(wanted);
        // A refused or short part ends the walk with -1, which no valid length equals, so callers
        // need only compare the result with the length they asked for.
        if (!operation(file, inFile, buffer == nullptr ? nullptr : buffer + done, count) || count != wanted) return -1;
        done += count;
    }
    return done;
}

std::int64_t FileMap::PieceSize(std::int64_t piece) const {
    if (piece < 0 || piece >= pieceCount_) return 0;
    // The last piece holds what is left: with 250 bytes in pieces of 100, piece 2 has 50.
    return piece == pieceCount_ - 1 ? total_ - pieceLength_ * piece : pieceLength_;
}

int FileMap::ReadRange(std::uint32_t length, std::int64_t piece, std::int64_t offset, void* buffer) {
    // An unknown piece has size 0, so a read of one or more bytes from it ends here.
    if (offset < 0 || offset + length > PieceSize(piece)) return kReadBeyondPiece;
    const std::int64_t done = ForEachSegment(piece, offset, static_cast<std::byte*>(buffer), length,
                                             [](StorageFile& file, std::int64_t at, std::byte* out,
                                                std::uint32_t& count) { return file.Read(at, out, count); });
    return done == length ? kRangeDone : kReadShort;
}

int FileMap::WriteRange(std::uint32_t length, std::int64_t piece, std::int64_t offset, const void* buffer) {
    // The walker hands the buffer on as it got it; writes only read it.
    auto* bytes = const_cast<std::byte*>(static_cast<const std::byte*>(buffer));
    const std::int64_t done = ForEachSegment(
        piece, offset, bytes, length, [](StorageFile& file, std::int64_t at, std::byte* in, std::uint32_t& count) {
            return file.Write(at, in, count);
        });
    // A failure in a later file does not undo the parts already written to earlier ones.
    return done == length ? kRangeDone : kWriteShort;
}

bool FileMap::HasPieceData(std::int64_t piece) {
    const std::int64_t size = PieceSize(piece);
    // Without the size check an unknown piece would pass, since a walk over 0 bytes returns 0.
    return size > 0 && ForEachSegment(piece, 0, nullptr, size,
                                      [](StorageFile& file, std::int64_t at, std::byte*, std::uint32_t& count) {
                                          return file.HasRange(at, count);
                                      }) == size;
}

void FileMap::ClearPiece(std::int64_t piece) {
    ForEachSegment(piece, 0, nullptr, PieceSize(piece),
                   [](StorageFile& file, std::int64_t at, std::byte*, std::uint32_t& count) {
                       file.ClearRange(at, count);
                       // Always true, so the walk goes on to the other files of the piece.
                       return true;
                   });
}

bool FileMap::IsPieceVerified(std::int64_t piece) {
    const std::int64_t size = PieceSize(piece);
    return size > 0 && ForEachSegment(piece, 0, nullptr, size,
                                      [](StorageFile& file, std::int64_t at, std::byte*, std::uint32_t& count) {
                                          return file.IsVerified(at, count);
                                      }) == size;
}

bool FileMap::CommitPiece(std::int64_t piece) {
    const std::int64_t size = PieceSize(piece);
    // The walk stops at the first file that fails; those before it have been committed by then.
    return ForEachSegment(piece, 0, nullptr, size,
                          [](StorageFile& file, std::int64_t at, std::byte*, std::uint32_t& count) {
                              return file.CommitVerified(at, count);
                          }) == size;
}

void FileMap::ReleaseAll() {
    for (auto& [start, file] : files_) file->Release();
}

// The pointer is borrowed from files_ and holds until the next Build. It is null for an empty file
// as well as for an index out of range.
StorageFile* FileMap::FileOf(std::int64_t index) const {
    return index >= 0 && index < static_cast<std::int64_t>(byIndex_.size()) ? byIndex_[static_cast<std::size_t>(index)]
                                                                            : nullptr;
}

bool FileMap::FinalizeFile(std::int64_t index, std::unique_lock<std::mutex>* lock) {
    StorageFile* file = FileOf(index);
    // No file means nothing to finalize, which counts as success.
    return file == nullptr || file->Finalize(lock);
}

bool FileMap::CopyAhead(std::int64_t index, std::int64_t offset, std::int64_t length,
                        std::unique_lock<std::mutex>* lock) {
    StorageFile* file = FileOf(index);
    return file == nullptr || file->CopyAhead(offset, length, lock);
}

}  // namespace Quillmar::Torrent::Rasterbar
