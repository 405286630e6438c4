#pragma once
// Where an archive's bytes come from: its file on disk, or a partial storage
// file whose missing ranges a lower layer fetches again from a good source.
// Repair marks damaged ranges missing in that storage file and reads them
// once more.

#include <cstdint>
#include <memory>
#include <string>

#include "archive/storage/StorageSource.h"

namespace Quillmar::Kavro {

class ArchiveStream {
public:
    virtual ~ArchiveStream() = default;
    virtual std::uint64_t Size() const = 0;
    // Exactly `length` bytes at a position of the stream.
    virtual bool ReadAt(std::uint64_t position, void* buffer, std::uint32_t length) = 0;
    // The storage file behind the stream; null when there is none, and
    // repair then counts the storage as read-only.
    virtual Storage::BackingStore* StorageFile() { return nullptr; }
    // Writing, for archives opened for writing; other streams refuse.
    virtual bool WriteAt(std::uint64_t /*position*/, const void* /*data*/, std::uint32_t /*length*/) { return false; }
    virtual bool SetSize(std::uint64_t /*size*/) { return false; }
    // Everything written reaches the disk.
    virtual bool Flush() { return false; }
    // Forgets cached bytes, so that ranges fetched again are read anew.
    virtual void ReleaseCache() {}
};

// The archive's file, opened for reading (and writing when asked); null
// when it cannot be opened.
std::unique_ptr<ArchiveStream> OpenFileStream(const std::string& path, bool writable = false);

}  // namespace Quillmar::Kavro
