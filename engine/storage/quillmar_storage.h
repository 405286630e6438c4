#pragma once
// The storage of one torrent in the disk layer: its storage context and
// what the piece check and the hashing need to know about its pieces. Used
// on the disk thread only.

#include "engine/storage/StorageContext.h"
#include "engine/storage/StorageRegistry.h"

#include <libtorrent/error_code.hpp>
#include <libtorrent/peer_request.hpp>
#include <libtorrent/sha1_hash.hpp>
#include <libtorrent/span.hpp>
#include <libtorrent/storage_defs.hpp>

#include <memory>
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
    lt::storage_error Hash(lt::piece_index_t piece, lt::span<lt::sha256_hash> blockHashes, bool v1,
                           lt::sha1_hash& hash);
    lt::storage_error HashBlock(lt::piece_index_t piece, int offset, lt::sha256_hash& hash);
    void ReleaseFiles();
    void ClearPiece(lt::piece_index_t piece);

    bool FullFileCheck() const { return fullCheck_; }
    StorageContext& Context() { return context_; }

private:
    lt::storage_error ErrorFromCore(lt::operation_t operation) const;
    bool ValidPiece(lt::piece_index_t piece) const;
    // The bytes of a piece its SHA-256 block hashes cover.
    std::int64_t BlockHashedBytes(lt::piece_index_t piece) const;
    void StartVerifying();
    // A piece passed its hash: that is recorded durably, and every file
    // whose pieces all passed is finalised. An error when either failed.
    lt::storage_error MarkVerified(lt::piece_index_t piece);

    const lt::file_storage& files_;
    std::shared_ptr<const StorageRegistration> registration_;
    StorageContext context_;
    bool fullCheck_;
    int successfulChecks_ = 0;
    std::vector<bool> written_;                   // by piece: written since the storage was made
    std::vector<bool> verified_;                  // by piece
    std::vector<std::int64_t> unverifiedPieces_;  // by file
    std::vector<char> scratch_;
};

}  // namespace Quillmar::Torrent::Rasterbar
