#pragma once
// Makes the storage file of one entry, by its "type".

#include "engine/storage/ProgressCallback.h"
#include "engine/storage/StorageFile.h"

#include <memory>

namespace Quillmar::Torrent::Rasterbar {

// Every tag of the entry is accepted (no acceptance given: all are).
bool IsStreamingEntryAccepted(const StorageEntry& entry, const EntryAcceptance& accepts);

// Null when the entry's folder or file cannot be had.
std::unique_ptr<StorageFile> CreateLooseStorageFile(const StorageEntry& entry, ProgressCallback* callback);
// A refused entry becomes a dummy.
std::unique_ptr<StorageFile> CreateStreamingStorageFile(const StorageEntry& entry, ProgressCallback* callback,
                                                        const EntryAcceptance& accepts);
std::unique_ptr<StorageFile> CreateAlignmentStorageFile(const StorageEntry& entry);

// "streaming", "alignment" (compared ignoring case), anything else loose.
std::unique_ptr<StorageFile> CreateStorageFile(const StorageEntry& entry, ProgressCallback* callback,
                                               const EntryAcceptance& accepts);

}  // namespace Quillmar::Torrent::Rasterbar
