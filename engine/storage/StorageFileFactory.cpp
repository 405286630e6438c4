/*
 * Picks and builds the storage file of one torrent entry. The type string decides first; only a
 * streaming entry is then put to the acceptance callback, and a refused one gets a dummy that
 * keeps its path and size. Streaming and loose files must get through Init before they are handed
 * out, so a null result means that Init failed. Alignment and dummy files have no such step.
 */
#include "engine/storage/StorageFileFactory.h"

#include "core/string/String.h"
#include "engine/storage/FillerStorageFiles.h"
#include "engine/storage/LooseStorageFile.h"
#include "engine/storage/StreamingStorageFile.h"

namespace Quillmar::Torrent::Rasterbar {

bool IsStreamingEntryAccepted(const StorageEntry& entry, const EntryAcceptance& accepts) {
    return !accepts || accepts(entry.tags);
}

std::unique_ptr<StorageFile> CreateLooseStorageFile(const StorageEntry& entry, ProgressCallback* callback) {
    auto file = std::make_unique<LooseStorageFile>(entry.path, entry.size);
    // A file whose Init failed is destroyed on this return, so callers never hold one that is only
    // half set up.
    if (!file->Init(callback)) return nullptr;
    return file;
}

std::unique_ptr<StorageFile> CreateStreamingStorageFile(const StorageEntry& entry, ProgressCallback* callback,
                                                        const EntryAcceptance& accepts) {
    if (!IsStreamingEntryAccepted(entry, accepts)) return std::make_unique<DummyStorageFile>(entry.path, entry.size);
    auto file = std::make_unique<StreamingStorageFile>(entry.path, entry.size, entry.streamVersion);
    if (!file->Init(callback)) return nullptr;
    return file;
}

std::unique_ptr<StorageFile> CreateAlignmentStorageFile(const StorageEntry& entry) {
    return std::make_unique<AlignmentStorageFile>(entry.path, entry.size);
}

std::unique_ptr<StorageFile> CreateStorageFile(const StorageEntry& entry, ProgressCallback* callback,
                                               const EntryAcceptance& accepts) {
    if (String::EqualI(entry.type.c_str(), "streaming")) return CreateStreamingStorageFile(entry, callback, accepts);
    if (String::EqualI(entry.type.c_str(), "alignment")) return CreateAlignmentStorageFile(entry);
    return CreateLooseStorageFile(entry, callback);
}

}  // namespace Quillmar::Torrent::Rasterbar
