#include "engine/storage/quillmar_storage.h"

#include "core/error/ThreadErrorState.h"
#include "engine/storage/StorageError.h"

#include <libtorrent/hasher.hpp>

#include <boost/asio/error.hpp>

#include <algorithm>

namespace Quillmar::Torrent::Rasterbar {
namespace {

// Pieces are read for hashing this much at a time (a whole number of
// blocks, so that block hashes never straddle two reads).
constexpr std::int64_t kHashChunk = 16 * lt::default_block_size;

std::span<const Engine::FileKeys> KeysOf(const std::shared_ptr<const StorageRegistration>& registration) {
    return registration ? std::span<const Engine::FileKeys>(registration->files) : std::span<const Engine::FileKeys>();
}

EntryAcceptance AcceptanceOf(const std::shared_ptr<const StorageRegistration>& registration) {
    return registration ? registration->acceptsEntry : EntryAcceptance();
}

}  // namespace

quillmar_storage::quillmar_storage(const lt::file_storage& files, std::string savePath,
                                   std::shared_ptr<const StorageRegistration> registration,
                                   std::unique_ptr<ProgressCallback> callback, FreeSpaceFunction freeSpace)
    : files_(files),
      registration_(std::move(registration)),
      context_(files, std::move(savePath), KeysOf(registration_), AcceptanceOf(registration_), std::move(callback),
               std::move(freeSpace)),
      fullCheck_(!registration_ || !registration_->info || registration_->fullFileCheck),
      written_(static_cast<std::size_t>(files.num_pieces()), false) {}

lt::storage_error quillmar_storage::ErrorFromCore(lt::operation_t operation) const {
    // Work that stopped because the application is shutting down failed
    // for no fault of the disk.
    if (context_.Stopping()) return lt::storage_error(lt::error_code(boost::asio::error::operation_aborted), operation);
    // Every failure reaches the library as an error: one whose core error
    // maps to none is an I/O error.
    int code = MapCoreErrorToErrno(Error::GetLastError());
    if (code == kErrnoNone) code = kErrnoIo;
    return lt::storage_error(lt::error_code(code, lt::generic_category()), operation);
}

std::int64_t quillmar_storage::BlockHashedBytes(lt::piece_index_t piece) const {
    // With v2 hashes a piece lies in one file, padding after it.
    return files_.v2() ? files_.piece_size2(piece) : files_.piece_size(piece);
}

bool quillmar_storage::ValidPiece(lt::piece_index_t piece) const {
    return context_.Initialised() && piece >= lt::piece_index_t{0} && piece < files_.end_piece();
}

lt::status_t quillmar_storage::CheckFiles(lt::storage_error& error) {
    Error::SetLastError(0);
    if (!context_.CreateFiles()) {
        error = ErrorFromCore(lt::operation_t::file_open);
        return lt::status_t::fatal_disk_error;
    }
    // A forced recheck hashes every piece, for good.
    if (++successfulChecks_ > 1) fullCheck_ = true;
    StartVerifying();
    FileMap& map = context_.Map();
    for (const lt::piece_index_t piece : files_.piece_range())
        if (map.HasPieceData(static_cast<int>(piece))) return lt::status_t::need_full_check;
    return lt::status_t::no_error;
}

void quillmar_storage::StartVerifying() {
    verified_.assign(static_cast<std::size_t>(files_.num_pieces()), false);
    unverifiedPieces_.assign(static_cast<std::size_t>(files_.num_files()), 0);
    for (const lt::file_index_t file : files_.file_range()) {
        const std::int64_t size = files_.file_size(file);
        if (size <= 0) continue;
        const lt::piece_index_t first = files_.map_file(file, 0, 0).piece;
        const lt::piece_index_t last = files_.map_file(file, size - 1, 1).piece;
        unverifiedPieces_[static_cast<std::size_t>(static_cast<int>(file))] =
            static_cast<int>(last) - static_cast<int>(first) + 1;
    }
}

lt::storage_error quillmar_storage::MarkVerified(lt::piece_index_t piece) {
    const auto index = static_cast<std::size_t>(static_cast<int>(piece));
    if (verified_[index]) return {};
    FileMap& map = context_.Map();
    Error::SetLastError(0);
    if (!map.CommitPiece(static_cast<int>(piece))) return ErrorFromCore(lt::operation_t::file_write);
    verified_[index] = true;
    lt::storage_error failure;
    for (const lt::file_slice& slice : files_.map_block(piece, 0, files_.piece_size(piece))) {
        std::int64_t& left = unverifiedPieces_[static_cast<std::size_t>(static_cast<int>(slice.file_index))];
        if (left <= 0 || --left != 0) continue;
        Error::SetLastError(0);
        if (!map.FinalizeFile(static_cast<int>(slice.file_index)) && !failure) {
            failure = ErrorFromCore(lt::operation_t::file_rename);
            failure.file(slice.file_index);
        }
    }
    return failure;
}

bool quillmar_storage::Read(const lt::peer_request& request, char* buffer, lt::storage_error& error) {
    Error::SetLastError(0);
    if (!ValidPiece(request.piece) || request.length < 0 ||
        context_.Map().ReadRange(static_cast<std::uint32_t>(request.length), static_cast<int>(request.piece),
                                 request.start, buffer) != FileMap::kRangeDone) {
        error = ErrorFromCore(lt::operation_t::file_read);
        return false;
    }
    return true;
}

bool quillmar_storage::Write(const lt::peer_request& request, const char* buffer, lt::storage_error& error) {
    Error::SetLastError(0);
    if (!ValidPiece(request.piece) || request.length < 0) {
        error = ErrorFromCore(lt::operation_t::file_write);
        return false;
    }
    written_[static_cast<std::size_t>(static_cast<int>(request.piece))] = true;
    if (context_.Map().WriteRange(static_cast<std::uint32_t>(request.length), static_cast<int>(request.piece),
                                  request.start, buffer) != FileMap::kRangeDone) {
        error = ErrorFromCore(lt::operation_t::file_write);
        return false;
    }
    return true;
}

lt::storage_error quillmar_storage::Hash(lt::piece_index_t piece, lt::span<lt::sha256_hash> blockHashes, bool v1,
                                         lt::sha1_hash& hash) {
    hash.clear();
    std::fill(blockHashes.begin(), blockHashes.end(), lt::sha256_hash());
    if (!ValidPiece(piece)) return ErrorFromCore(lt::operation_t::file_read);
    FileMap& map = context_.Map();
    const int index = static_cast<int>(piece);
    if (!map.HasPieceData(index)) return {};  // it cannot match

    // Without full checking, data an earlier hash vouched for is taken as
    // it stands; anything else is read and hashed.
    const lt::torrent_info* info = registration_ ? registration_->info.get() : nullptr;
    if (!fullCheck_ && !written_[static_cast<std::size_t>(index)] && v1 && blockHashes.empty() &&
        map.IsPieceVerified(index)) {
        hash = info->hash_for_piece(piece);
        return MarkVerified(piece);
    }

    lt::hasher sha1;
    const std::int64_t size = map.PieceSize(index);
    // Block hashes cover a file's own bytes only, never the padding after it.
    const std::int64_t blockBytes = BlockHashedBytes(piece);
    scratch_.resize(static_cast<std::size_t>(std::min(size, kHashChunk)));
    for (std::int64_t offset = 0; offset < size;) {
        const std::int64_t count = std::min(kHashChunk, size - offset);
        Error::SetLastError(0);
        if (map.ReadRange(static_cast<std::uint32_t>(count), index, offset, scratch_.data()) != FileMap::kRangeDone)
            return ErrorFromCore(lt::operation_t::file_read);
        if (v1) sha1.update(scratch_.data(), static_cast<int>(count));
        for (std::int64_t block = 0; block < count; block += lt::default_block_size) {
            const std::ptrdiff_t slot = (offset + block) / lt::default_block_size;
            if (slot >= blockHashes.size()) break;
            const std::int64_t length =
                std::min({std::int64_t{lt::default_block_size}, count - block, blockBytes - (offset + block)});
            if (length <= 0) break;
            blockHashes[slot] = lt::hasher256(scratch_.data() + block, static_cast<int>(length)).final();
        }
        offset += count;
    }
    if (!v1) return {};
    hash = sha1.final();
    if (info != nullptr) {
        if (hash == info->hash_for_piece(piece)) return MarkVerified(piece);
        map.ClearPiece(index);
    }
    return {};
}

lt::storage_error quillmar_storage::HashBlock(lt::piece_index_t piece, int offset, lt::sha256_hash& hash) {
    hash.clear();
    if (!ValidPiece(piece)) return ErrorFromCore(lt::operation_t::file_read);
    const int index = static_cast<int>(piece);
    FileMap& map = context_.Map();
    const std::int64_t length = std::min<std::int64_t>(lt::default_block_size, BlockHashedBytes(piece) - offset);
    if (offset < 0 || length <= 0) return ErrorFromCore(lt::operation_t::file_read);
    scratch_.resize(static_cast<std::size_t>(length));
    Error::SetLastError(0);
    if (map.ReadRange(static_cast<std::uint32_t>(length), index, offset, scratch_.data()) != FileMap::kRangeDone)
        return ErrorFromCore(lt::operation_t::file_read);
    hash = lt::hasher256(scratch_.data(), static_cast<int>(length)).final();
    return {};
}

void quillmar_storage::ReleaseFiles() {
    if (context_.Initialised()) context_.Map().ReleaseAll();
}

void quillmar_storage::ClearPiece(lt::piece_index_t piece) {
    if (ValidPiece(piece)) context_.Map().ClearPiece(static_cast<int>(piece));
}

}  // namespace Quillmar::Torrent::Rasterbar
