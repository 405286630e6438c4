/*
 * Serves the torrent library's checks, reads, writes and hashes from the entry files behind the
 * FileMap, with mutex_ guarding the shared state. CheckFiles has to succeed first, as pieces are
 * not valid before the context is initialised. A v1 hash that matches marks the piece verified,
 * one that does not clears it, and the last verified piece of a file leads to its merge, either
 * inside Hash or by the caller through FollowUp. Hashing and merging can release the lock, so
 * piece stamps, queued-hash counts and pending-merge counts keep the steps in order.
 */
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

// The span views the registration's own vector, so the registration has to stay alive while the
// span is used.
std::span<const Engine::FileKeys> KeysOf(const std::shared_ptr<const StorageRegistration>& registration) {
    return registration ? std::span<const Engine::FileKeys>(registration->files) : std::span<const Engine::FileKeys>();
}

EntryAcceptance AcceptanceOf(const std::shared_ptr<const StorageRegistration>& registration) {
    return registration ? registration->acceptsEntry : EntryAcceptance();
}

}  // namespace

// context_ is built from registration_, not from the parameter, which has been moved from by then;
// registration_ must therefore be declared before context_. Without a registration or its info
// there are no hashes to take over, so fullCheck_ starts true, and HashLocked relies on that
// before it uses info.
quillmar_storage::quillmar_storage(const lt::file_storage& files, std::string savePath,
                                   std::shared_ptr<const StorageRegistration> registration,
                                   std::unique_ptr<ProgressCallback> callback, FreeSpaceFunction freeSpace)
    : files_(files),
      registration_(std::move(registration)),
      context_(files, std::move(savePath), KeysOf(registration_), AcceptanceOf(registration_), std::move(callback),
               std::move(freeSpace)),
      fullCheck_(!registration_ || !registration_->info || registration_->fullFileCheck),
      written_(static_cast<std::size_t>(files.num_pieces()), false),
      changes_(static_cast<std::size_t>(files.num_pieces()), 0) {}

// Reads the core error left by the work just done, which is why the operations set it to 0
// beforehand. Core error 11 comes out as 28, while 8 maps to none and so becomes 5.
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
    Lock lock(mutex_);
    // The files are made anew: no merge may still hold one of them.
    mergeEnded_.wait(lock, [this] { return pendingMerges_ == 0; });
    // Changes the stamp of every piece, so a hash that is between two reads sees that it has to
    // start again.
    ++builds_;
    Error::SetLastError(0);
    if (!context_.CreateFiles()) {
        error = ErrorFromCore(lt::operation_t::file_open);
        return lt::status_t::fatal_disk_error;
    }
    // A forced recheck hashes every piece, for good.
    if (++successfulChecks_ > 1) fullCheck_ = true;
    StartVerifying();
    FileMap& map = context_.Map();
    // One piece with data is enough to ask for the full check, so the loop stops at the first.
    for (const lt::piece_index_t piece : files_.piece_range())
        if (map.HasPieceData(static_cast<int>(piece))) return lt::status_t::need_full_check;
    return lt::status_t::no_error;
}

bool quillmar_storage::FullFileCheck() const {
    std::lock_guard lock(mutex_);
    return fullCheck_;
}

// Two equal stamps mean that neither a CheckFiles nor a write or clear of this piece came between
// them. Call it with mutex_ held.
quillmar_storage::Stamp quillmar_storage::StampOf(int piece) const {
    return {builds_, changes_[static_cast<std::size_t>(piece)]};
}

void quillmar_storage::ChangedPiece(int piece) { ++changes_[static_cast<std::size_t>(piece)]; }

void quillmar_storage::StartVerifying() {
    verified_.assign(static_cast<std::size_t>(files_.num_pieces()), false);
    unverifiedPieces_.assign(static_cast<std::size_t>(files_.num_files()), 0);
    ahead_.assign(static_cast<std::size_t>(files_.num_files()), Ahead::Undecided);
    aheadBytes_ = 0;
    largestFile_ = 0;
    // The largest file is the room CopiesAhead leaves for a merge that was not copied ahead.
    for (const lt::file_index_t file : files_.file_range())
        largestFile_ = std::max(largestFile_, files_.file_size(file));
    // Counts the pieces that touch each file; a piece shared by two files counts in both. With
    // pieces of 100 bytes, a file of 200 bytes starting at 250 ends at byte 449 and touches pieces
    // 2 to 4, so its count is 3. An empty file has no byte to map and stays at 0.
    for (const lt::file_index_t file : files_.file_range()) {
        const std::int64_t size = files_.file_size(file);
        if (size <= 0) continue;
        const lt::piece_index_t first = files_.map_file(file, 0, 0).piece;
        const lt::piece_index_t last = files_.map_file(file, size - 1, 1).piece;
        unverifiedPieces_[static_cast<std::size_t>(static_cast<int>(file))] =
            static_cast<int>(last) - static_cast<int>(first) + 1;
    }
}

// Commits the piece to its files first and marks it only if that worked, then counts it off in
// each file it touches. A file whose count reaches 0 is complete: it goes to the caller through
// followUp, or is merged here when there is none. The early return for a piece already verified
// keeps a repeated hash from being counted twice.
lt::storage_error quillmar_storage::MarkVerified(Lock& lock, lt::piece_index_t piece, FollowUp* followUp, bool read) {
    const auto index = static_cast<std::size_t>(static_cast<int>(piece));
    if (verified_[index]) return {};
    FileMap& map = context_.Map();
    Error::SetLastError(0);
    if (!map.CommitPiece(static_cast<int>(piece))) return ErrorFromCore(lt::operation_t::file_write);
    verified_[index] = true;
    std::vector<lt::file_index_t> ready;
    for (const lt::file_slice& slice : files_.map_block(piece, 0, files_.piece_size(piece))) {
        std::int64_t& left = unverifiedPieces_[static_cast<std::size_t>(static_cast<int>(slice.file_index))];
        if (left <= 0) continue;
        // A file that has just become complete goes to the merge and needs no copy ahead. Other
        // slices are offered only when the piece was really read and hashed in this call.
        if (--left == 0)
            ready.push_back(slice.file_index);
        else if (read && followUp != nullptr && CopiesAhead(slice.file_index))
            followUp->ahead.push_back(slice);
    }
    if (ready.empty()) return {};
    if (followUp != nullptr) {
        followUp->finished.insert(followUp->finished.end(), ready.begin(), ready.end());
        return {};
    }
    // FinalizeLocked may release the lock during the merge; the count keeps CheckFiles waiting
    // meanwhile.
    ++pendingMerges_;
    const lt::storage_error failure = FinalizeLocked(lock, ready);
    MergeEnded();
    return failure;
}

// Decides once per file whether its verified pieces are copied early, and keeps the answer until
// the next check or the file's merge. For a 40 MiB file, a largest file of 100 MiB and 10
// unverified pieces of 4 MiB, with nothing else reserved, the need is 40 + 100 + 40 + 1 = 181 MiB,
// and the free space must be above that. A yes reserves the size in aheadBytes_ until Finalize
// gives it back.
bool quillmar_storage::CopiesAhead(lt::file_index_t file) {
    Ahead& state = ahead_[static_cast<std::size_t>(static_cast<int>(file))];
    if (state == Ahead::Undecided) {
        const std::int64_t size = files_.file_size(file);
        const std::int64_t unverified = std::count(verified_.begin(), verified_.end(), false);
        const std::int64_t need =
            aheadBytes_ + mergingBytes_ + size + largestFile_ + unverified * files_.piece_length() + kFreeSpaceMargin;
        state = context_.FreeSpace() > need ? Ahead::Yes : Ahead::No;
        if (state == Ahead::Yes) aheadBytes_ += size;
    }
    return state == Ahead::Yes;
}

// To be called once for each slice that Hash handed out, since MergeEnded takes back the count
// added for it. The result is not looked at: Finalize copies whatever was not copied here.
void quillmar_storage::CopyAhead(const lt::file_slice& slice) {
    Lock lock(mutex_);
    context_.Map().CopyAhead(static_cast<int>(slice.file_index), slice.offset, slice.size, &lock);
    MergeEnded();
}

// Call it with mutex_ held, once for each count added to pendingMerges_.
void quillmar_storage::MergeEnded() {
    if (--pendingMerges_ == 0) mergeEnded_.notify_all();
}

// One failure does not stop the loop: the other files still get their merge, and the first error
// is returned with its file.
lt::storage_error quillmar_storage::FinalizeLocked(Lock& lock, std::span<const lt::file_index_t> files) {
    lt::storage_error failure;
    for (const lt::file_index_t file : files) {
        Error::SetLastError(0);
        if (!context_.Map().FinalizeFile(static_cast<int>(file), &lock) && !failure) {
            failure = ErrorFromCore(lt::operation_t::file_rename);
            failure.file(file);
        }
    }
    return failure;
}

// To be called once for a non-empty finished list from Hash; the MergeEnded at the end takes back
// the single count added for the whole list.
lt::storage_error quillmar_storage::Finalize(std::span<const lt::file_index_t> files) {
    Lock lock(mutex_);
    lt::storage_error failure;
    for (const lt::file_index_t file : files) {
        // A merge needs room for the whole file beside its journal. The
        // check at the start made room for one merge at a time; more run
        // at once only while the volume has room for them all and for the
        // pieces still to come.
        const std::int64_t size = files_.file_size(file);
        Ahead& ahead = ahead_[static_cast<std::size_t>(static_cast<int>(file))];
        // A file copied ahead has its room already.
        const bool reserved = ahead == Ahead::Yes;
        // With no other merge running it goes ahead even when room looks short, so a lone merge
        // cannot wait for space that nobody will free.
        if (!reserved) mergeEnded_.wait(lock, [&] { return mergingBytes_ == 0 || RoomToMerge(size); });
        mergingBytes_ += size;
        const lt::storage_error result = FinalizeLocked(lock, std::span(&file, 1));
        mergingBytes_ -= size;
        // The reservation is used up, so the state goes to No and the bytes are not given back a
        // second time.
        if (reserved) {
            aheadBytes_ -= size;
            ahead = Ahead::No;
        }
        // Waits for room and waits for pendingMerges_ share this condition, so all are woken and
        // each tests its own.
        mergeEnded_.notify_all();
        if (result && !failure) failure = result;
    }
    MergeEnded();
    return failure;
}

// Counts each unverified piece at full length, which can overstate the need for a shorter last
// piece but not understate it.
bool quillmar_storage::RoomToMerge(std::int64_t size) const {
    const std::int64_t unverified = std::count(verified_.begin(), verified_.end(), false);
    const std::int64_t need =
        mergingBytes_ + aheadBytes_ + size + unverified * files_.piece_length() + kFreeSpaceMargin;
    return context_.FreeSpace() > need;
}

bool quillmar_storage::Read(const lt::peer_request& request, char* buffer, lt::storage_error& error) {
    std::lock_guard lock(mutex_);
    Error::SetLastError(0);
    // A request refused before any read leaves the core error at 0, which ErrorFromCore reports as
    // an I/O error.
    if (!ValidPiece(request.piece) || request.length < 0 ||
        context_.Map().ReadRange(static_cast<std::uint32_t>(request.length), static_cast<int>(request.piece),
                                 request.start, buffer) != FileMap::kRangeDone) {
        error = ErrorFromCore(lt::operation_t::file_read);
        return false;
    }
    return true;
}

bool quillmar_storage::Write(const lt::peer_request& request, const char* buffer, lt::storage_error& error) {
    std::lock_guard lock(mutex_);
    Error::SetLastError(0);
    if (!ValidPiece(request.piece) || request.length < 0) {
        error = ErrorFromCore(lt::operation_t::file_write);
        return false;
    }
    // Marked before the write, so that even a failed one, which may have changed some bytes, makes
    // the next hash read the piece and a running hash start again.
    written_[static_cast<std::size_t>(static_cast<int>(request.piece))] = true;
    ChangedPiece(static_cast<int>(request.piece));
    if (context_.Map().WriteRange(static_cast<std::uint32_t>(request.length), static_cast<int>(request.piece),
                                  request.start, buffer) != FileMap::kRangeDone) {
        error = ErrorFromCore(lt::operation_t::file_write);
        return false;
    }
    return true;
}

// Reads under the lock and hashes with it released, so other work can go on between chunks. A 1
// MiB piece takes four reads of 262144 bytes. False means a read failed; true with changed set
// means the piece moved on and the hashes are worthless.
bool quillmar_storage::ReadAndHash(Lock& lock, int piece, lt::span<lt::sha256_hash> blockHashes, bool v1,
                                   lt::sha1_hash& hash, bool& changed) {
    // Each hashing thread reads into a buffer of its own.
    thread_local std::vector<char> buffer;
    FileMap& map = context_.Map();
    const Stamp stamp = StampOf(piece);
    lt::hasher sha1;
    const std::int64_t size = map.PieceSize(piece);
    // Block hashes cover a file's own bytes only, never the padding after it.
    const std::int64_t blockBytes = BlockHashedBytes(lt::piece_index_t{piece});
    buffer.resize(static_cast<std::size_t>(std::min(size, kHashChunk)));
    for (std::int64_t offset = 0; offset < size;) {
        const std::int64_t count = std::min(kHashChunk, size - offset);
        changed = StampOf(piece) != stamp;
        if (changed) return true;
        Error::SetLastError(0);
        if (map.ReadRange(static_cast<std::uint32_t>(count), piece, offset, buffer.data()) != FileMap::kRangeDone)
            return false;
        lock.unlock();
        if (v1) sha1.update(buffer.data(), static_cast<int>(count));
        for (std::int64_t block = 0; block < count; block += lt::default_block_size) {
            const std::ptrdiff_t slot = (offset + block) / lt::default_block_size;
            // Without block hashes asked for, this ends the loop at the first block.
            if (slot >= blockHashes.size()) break;
            // With 20000 hashed bytes in a piece, slot 0 covers 16384 and slot 1 covers 3616; for
            // slot 2 the length is negative, so it keeps the zero hash HashLocked put there.
            const std::int64_t length =
                std::min({std::int64_t{lt::default_block_size}, count - block, blockBytes - (offset + block)});
            if (length <= 0) break;
            blockHashes[slot] = lt::hasher256(buffer.data() + block, static_cast<int>(length)).final();
        }
        lock.lock();
        offset += count;
    }
    // Catches a change made while the last chunk was being hashed.
    changed = StampOf(piece) != stamp;
    if (v1) hash = sha1.final();
    return true;
}

lt::storage_error quillmar_storage::Hash(lt::piece_index_t piece, lt::span<lt::sha256_hash> blockHashes, bool v1,
                                         lt::sha1_hash& hash, FollowUp* followUp) {
    Lock lock(mutex_);
    FollowUp handed;
    // Without a followUp, null is passed on, and MarkVerified then merges finished files itself.
    const lt::storage_error error = HashLocked(lock, piece, blockHashes, v1, hash, followUp ? &handed : nullptr);
    // Lowered only after the outcome is recorded, so a ClearPiece waiting for this hash runs
    // behind it.
    if (const auto queued = queuedHashes_.find(piece); queued != queuedHashes_.end() && --queued->second == 0) {
        queuedHashes_.erase(queued);
        hashEnded_.notify_all();
    }
    // Until the caller's Finalize and copies, no check may make the files anew.
    if (!handed.finished.empty()) ++pendingMerges_;
    // One count per slice, as each gets its own CopyAhead call, but just one for the whole
    // finished list.
    pendingMerges_ += static_cast<int>(handed.ahead.size());
    if (followUp != nullptr) *followUp = std::move(handed);
    return error;
}

// Returns no error with a cleared hash when the piece has no data or never held still; an error
// means the storage itself failed.
lt::storage_error quillmar_storage::HashLocked(Lock& lock, lt::piece_index_t piece,
                                               lt::span<lt::sha256_hash> blockHashes, bool v1, lt::sha1_hash& hash,
                                               FollowUp* followUp) {
    // A piece that keeps changing while it is read counts as not there.
    constexpr int kReadings = 4;
    for (int reading = 0; reading < kReadings; ++reading) {
        hash.clear();
        std::fill(blockHashes.begin(), blockHashes.end(), lt::sha256_hash());
        // Tested again on each reading, because ReadAndHash releases the lock and the files may
        // have been rebuilt meanwhile.
        if (!ValidPiece(piece)) return ErrorFromCore(lt::operation_t::file_read);
        FileMap& map = context_.Map();
        const int index = static_cast<int>(piece);
        if (!map.HasPieceData(index)) return {};  // it cannot match

        // Without full checking, data an earlier hash vouched for is taken
        // as it stands; anything else is read and hashed.
        const lt::torrent_info* info = registration_ ? registration_->info.get() : nullptr;
        // Block hashes can only come from the bytes themselves, so a request for them rules out
        // this shortcut, as does a write since the storage was made.
        if (!fullCheck_ && !written_[static_cast<std::size_t>(index)] && v1 && blockHashes.empty() &&
            map.IsPieceVerified(index)) {
            hash = info->hash_for_piece(piece);
            return MarkVerified(lock, piece, followUp, false);
        }

        bool changed = false;
        if (!ReadAndHash(lock, index, blockHashes, v1, hash, changed)) return ErrorFromCore(lt::operation_t::file_read);
        if (changed) continue;
        // With no v1 hash or no info there is nothing to compare with here, so the piece is
        // neither marked nor cleared.
        if (!v1 || info == nullptr) return {};
        if (hash == info->hash_for_piece(piece)) return MarkVerified(lock, piece, followUp, true);
        // The computed hash still goes back to the caller, while the data is forgotten so that it
        // will be written again.
        map.ClearPiece(index);
        ChangedPiece(index);
        return {};
    }
    hash.clear();
    std::fill(blockHashes.begin(), blockHashes.end(), lt::sha256_hash());
    return {};
}

// Unlike Hash, this keeps the lock throughout and records nothing about the piece. The last block
// is cut to the bytes that are hashed, and an offset at or past their end is an error.
lt::storage_error quillmar_storage::HashBlock(lt::piece_index_t piece, int offset, lt::sha256_hash& hash) {
    thread_local std::vector<char> buffer;
    std::lock_guard lock(mutex_);
    hash.clear();
    if (!ValidPiece(piece)) return ErrorFromCore(lt::operation_t::file_read);
    const int index = static_cast<int>(piece);
    FileMap& map = context_.Map();
    const std::int64_t length = std::min<std::int64_t>(lt::default_block_size, BlockHashedBytes(piece) - offset);
    if (offset < 0 || length <= 0) return ErrorFromCore(lt::operation_t::file_read);
    buffer.resize(static_cast<std::size_t>(length));
    Error::SetLastError(0);
    if (map.ReadRange(static_cast<std::uint32_t>(length), index, offset, buffer.data()) != FileMap::kRangeDone)
        return ErrorFromCore(lt::operation_t::file_read);
    hash = lt::hasher256(buffer.data(), static_cast<int>(length)).final();
    return {};
}

void quillmar_storage::ReleaseFiles() {
    std::lock_guard lock(mutex_);
    if (context_.Initialised()) context_.Map().ReleaseAll();
}

// Call it before the matching Hash. Each call needs one Hash to follow, or a ClearPiece of that
// piece would wait for good.
void quillmar_storage::HashQueued(lt::piece_index_t piece) {
    std::lock_guard lock(mutex_);
    ++queuedHashes_[piece];
}

void quillmar_storage::ClearPiece(lt::piece_index_t piece) {
    Lock lock(mutex_);
    // Behind the hashes asked for before it, as if they ran in order: a
    // piece that passes is recorded before its data is forgotten.
    hashEnded_.wait(lock, [&] {
        const auto it = queuedHashes_.find(piece);
        return it == queuedHashes_.end();
    });
    // Tested after the wait, which releases the lock and lets other calls change the state.
    if (!ValidPiece(piece)) return;
    context_.Map().ClearPiece(static_cast<int>(piece));
    ChangedPiece(static_cast<int>(piece));
}

}  // namespace Quillmar::Torrent::Rasterbar
