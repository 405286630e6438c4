#pragma once
// What one torrent's storage knows: its entries under the save path, the
// file map once the files were created, and the callback that stops long
// work at shutdown.

#include "engine/storage/FileMap.h"
#include "engine/storage/ProgressCallback.h"
#include "engine/storage/StorageFile.h"
#include "engine/torrentkeys/DescriptionKeys.h"

#include <libtorrent/file_storage.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Quillmar::Torrent::Rasterbar {

// Bytes free on the volume of a folder (0 when unknown).
using FreeSpaceFunction = std::function<std::int64_t(const char* folder)>;

// Room kept free beyond the bytes still to be written.
inline constexpr std::int64_t kFreeSpaceMargin = 1048576;

class StorageContext {
public:
    // files must outlive the context. keys: the added keys by file index
    // (missing ones count as empty). A null freeSpace asks the file layer.
    StorageContext(const lt::file_storage& files, std::string savePath, std::span<const Engine::FileKeys> keys,
                   EntryAcceptance accepts, std::unique_ptr<ProgressCallback> callback,
                   FreeSpaceFunction freeSpace = nullptr);

    // Checks the free space, then creates every entry's storage file. Once
    // it succeeded, later calls only answer true; after a failure the next
    // call starts again. On failure the core thread error says why: 11 for
    // too little free space.
    bool CreateFiles();
    // What the downloads still need on disk: the bytes still to be written,
    // and the room a merge takes (a loose entry's journal is copied whole
    // into its final file before the journal goes; one merge at a time).
    struct DiskNeed {
        std::int64_t missing = 0;
        std::int64_t mergeReserve = 0;
    };
    // Free space strictly above the bytes missing, the merge reserve and
    // kFreeSpaceMargin.
    // Makes the save folder where it is missing; false when no folder can be there.
    bool MakeSaveFolder();
    bool HasEnoughDiskSpace();
    // Bytes free on the save folder's volume (0 when unknown).
    std::int64_t FreeSpace() const;
    // Over every entry that gets a file: the bytes neither in its final
    // file nor in its journal. Alignment entries and refused ones count
    // nothing.
    std::int64_t SumMissingBytes() const;
    DiskNeed MeasureDiskNeed() const;

    bool Initialised() const { return initialised_; }
    // The callback asks long work to stop (the application is shutting down).
    bool Stopping() const { return callback_ != nullptr && !callback_->Continue(); }
    FileMap& Map() { return map_; }

private:
    const lt::file_storage& files_;
    std::string savePath_;
    // Empty when an entry's path would leave the save path.
    std::vector<StorageEntry> entries_;
    EntryAcceptance accepts_;
    std::unique_ptr<ProgressCallback> callback_;
    FreeSpaceFunction freeSpace_;
    FileMap map_;
    bool initialised_ = false;
};

}  // namespace Quillmar::Torrent::Rasterbar
