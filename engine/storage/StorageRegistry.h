#pragma once
// What the disk layer needs to know about a torrent beyond what the library
// tells it: the description (piece hashes) and its added per-file keys. The
// download manager registers a torrent before adding it to the session; the
// disk layer finds it by info-hash when the torrent's storage is made.

#include "engine/storage/StorageFile.h"
#include "engine/torrentkeys/DescriptionKeys.h"

#include <libtorrent/sha1_hash.hpp>
#include <libtorrent/torrent_info.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Quillmar::Torrent::Rasterbar {

struct StorageRegistration {
    std::shared_ptr<const lt::torrent_info> info;
    std::vector<Engine::FileKeys> files;  // by file index
    // Whether a streaming entry is accepted; null accepts every entry.
    EntryAcceptance acceptsEntry;
    // True: the piece check reads and hashes every piece; false: it asks
    // the storage whether the piece's data is there.
    bool fullFileCheck = false;
};

// A registration with the per-file keys read from the description's info
// section.
StorageRegistration MakeStorageRegistration(std::shared_ptr<const lt::torrent_info> info, EntryAcceptance accepts,
                                            bool fullFileCheck);

// Used from the manager's thread and the session's network thread.
class StorageRegistry {
public:
    // Replaces an earlier registration of the same info-hash.
    void Register(StorageRegistration registration);
    // By the torrent's best info-hash, as the session hands it to the disk
    // layer; null when the torrent was never registered.
    std::shared_ptr<const StorageRegistration> Find(const lt::sha1_hash& infoHash) const;

private:
    mutable std::mutex mutex_;
    std::map<lt::sha1_hash, std::shared_ptr<const StorageRegistration>> registrations_;
};

}  // namespace Quillmar::Torrent::Rasterbar
