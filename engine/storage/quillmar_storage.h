#pragma once
// The storage of one torrent in the disk layer: its storage context and
// what the piece check and the hashing need to know about its pieces. Every
// operation may run on any thread: one lock guards the files, their journals
// and segment maps and the piece records. Hashing reads under it and hashes
// without it; a merge copies without it.

#include "engine/storage/StorageContext.h"
#include "engine/storage/StorageRegistry.h"

#include <libtorrent/error_code.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/peer_request.hpp>
#include <libtorrent/sha1_hash.hpp>
#include <libtorrent/span.hpp>
#include <libtorrent/storage_defs.hpp>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace Quillmar::Torrent::Rasterbar {

class quillmar_storage {
public:
    // files must outlive the storage. A null registration: every entry is
    // loose and every piece is hashed.
    quillmar_storage(const lt::file_storage& files, std::string savePath,
                     std::shared_ptr<const StorageRegistration> registration,
                     std::unique_ptr<ProgressCallback> callback, FreeSpaceFunction freeSpace = nullptr);

    // Creates the files. need_full_check when any piece's data is there
    // (the library then hashes every piece through Hash), else no_error; a
    // failure is fatal_disk_error. A second successful check is a recheck:
    // from then on every piece is read and hashed.
    lt::status_t CheckFiles(lt::storage_error& error);
    bool Read(const lt::peer_request& request, char* buffer, lt::storage_error& error);
    bool Write(const lt::peer_request& request, const char* buffer, lt::storage_error& error);
    // The piece's SHA-1 (when v1) and SHA-256 block hashes (when asked
    // for). A piece whose data is not all there gets a zero hash without
    // any read. Without full checking, a piece that was not written since
    // the storage was made and whose data all passed its hash before gets
    // its expected hash, unread. A piece that passes is recorded as
    // verified; one that fails is forgotten, so that it is written again.
    // A piece written or cleared while it was read is read again. Files
    // whose pieces have now all passed are finalised here; with a follow-up,
    // they are handed to the caller instead, with the piece's slices of
    // files still missing pieces to copy ahead of their merge.
    struct FollowUp {
        std::vector<lt::file_index_t> finished;  // for Finalize, once
        std::vector<lt::file_slice> ahead;       // each for CopyAhead, once
    };
    lt::storage_error Hash(lt::piece_index_t piece, lt::span<lt::sha256_hash> blockHashes, bool v1, lt::sha1_hash& hash,
                           FollowUp* followUp = nullptr);
    // Finalises the files a Hash call handed out; the first failure is the
    // error.
    lt::storage_error Finalize(std::span<const lt::file_index_t> files);
    // Copies a slice a Hash call handed out to where its file's merge puts
    // it. Failing costs nothing but time: the merge copies it then.
    void CopyAhead(const lt::file_slice& slice);
    lt::storage_error HashBlock(lt::piece_index_t piece, int offset, lt::sha256_hash& hash);
    void ReleaseFiles();
    // A hash of the piece was asked for and will run (Hash ends it): a
    // ClearPiece after this waits for it.
    void HashQueued(lt::piece_index_t piece);
    void ClearPiece(lt::piece_index_t piece);

    bool FullFileCheck() const;
    // Unguarded: for a caller that knows no other thread uses the storage.
    StorageContext& Context() { return context_; }

private:
    using Lock = std::unique_lock<std::mutex>;
    // What a piece's bytes were read from: the files as built and the
    // piece's writes and clearings so far.
    struct Stamp {
        std::uint64_t build = 0;
        std::uint64_t changes = 0;
        bool operator==(const Stamp&) const = default;
    };

    lt::storage_error ErrorFromCore(lt::operation_t operation) const;
    bool ValidPiece(lt::piece_index_t piece) const;
    // The bytes of a piece its SHA-256 block hashes cover.
    std::int64_t BlockHashedBytes(lt::piece_index_t piece) const;
    void StartVerifying();
    Stamp StampOf(int piece) const;
    void ChangedPiece(int piece);
    // Reads and hashes the piece, releasing lock while it hashes. False
    // when a read failed; true with changed set when the piece changed
    // while it was read (the hashes then mean nothing).
    bool ReadAndHash(Lock& lock, int piece, lt::span<lt::sha256_hash> blockHashes, bool v1, lt::sha1_hash& hash,
                     bool& changed);
    // A piece passed its hash: that is recorded durably, and every file
    // whose pieces all passed is finalised (or handed out with the
    // follow-up). An error when either failed. read: the piece was read to
    // be hashed, so its bytes are fresh in the cache and worth copying
    // ahead; pieces taken unread are left to the merge.
    lt::storage_error MarkVerified(Lock& lock, lt::piece_index_t piece, FollowUp* followUp, bool read);
    // Whether a file's bytes are copied ahead of its merge: decided at its
    // first piece, when the volume has room for its merge file beside
    // those of the others, one more merge and the pieces still to come.
    bool CopiesAhead(lt::file_index_t file);
    lt::storage_error FinalizeLocked(Lock& lock, std::span<const lt::file_index_t> files);
    lt::storage_error HashLocked(Lock& lock, lt::piece_index_t piece, lt::span<lt::sha256_hash> blockHashes, bool v1,
                                 lt::sha1_hash& hash, FollowUp* followUp);
    void MergeEnded();
    bool RoomToMerge(std::int64_t size) const;

    const lt::file_storage& files_;
    std::shared_ptr<const StorageRegistration> registration_;
    mutable std::mutex mutex_;
    // Signalled when a merge handed out by Hash has ended.
    std::condition_variable mergeEnded_;
    int pendingMerges_ = 0;
    // Hashes asked for and not yet ended, by piece; signalled as they end.
    std::map<lt::piece_index_t, int> queuedHashes_;
    std::condition_variable hashEnded_;
    // Bytes of the files being merged right now, and of the files whose
    // merge files are filled ahead (each counted whole until merged).
    std::int64_t mergingBytes_ = 0;
    std::int64_t aheadBytes_ = 0;
    enum class Ahead : char { Undecided, Yes, No };
    std::vector<Ahead> ahead_;  // by file
    std::int64_t largestFile_ = 0;
    StorageContext context_;
    bool fullCheck_;
    int successfulChecks_ = 0;
    std::uint64_t builds_ = 0;
    std::vector<bool> written_;                   // by piece: written since the storage was made
    std::vector<std::uint64_t> changes_;          // by piece: writes and clearings
    std::vector<bool> verified_;                  // by piece
    std::vector<std::int64_t> unverifiedPieces_;  // by file
};

}  // namespace Quillmar::Torrent::Rasterbar
