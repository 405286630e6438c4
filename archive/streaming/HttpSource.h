#pragma once
// Remote sources of streamed content: the manifest entry's servers, reached
// by URL scheme ("file://" read from disk, "http://" through the streaming
// transport), and a cache source that can give nothing.

#include <cstdint>
#include <string>

#include "archive/storage/StorageSource.h"
#include "archive/streaming/Manifest.h"

namespace Quillmar::Storage {

class HttpSource final : public StorageSource {
public:
    explicit HttpSource(Streaming::ManifestEntry entry) : entry_(std::move(entry)) {}

    // length bytes at offset from a server chosen for the entry, retried as
    // the server allows; a failure deactivates a server that allows it.
    bool Fetch(void* buffer, std::uint64_t offset, std::uint64_t length);

    bool Read(void* buffer, std::uint64_t offset, std::uint64_t length) override {
        return Fetch(buffer, offset, length);
    }
    // A remote source cannot tell what is present or missing.
    bool SkipPresentBlocks(ByteRange&) override { return false; }
    bool MeasureMissingRun(ByteRange&) override { return false; }
    bool AlignToBlocks(BlockRun&) override { return false; }

private:
    Streaming::ManifestEntry entry_;
};

class CacheSource final : public StorageSource {
public:
    bool Read(void*, std::uint64_t, std::uint64_t) override { return false; }
    bool SkipPresentBlocks(ByteRange&) override { return false; }
    bool MeasureMissingRun(ByteRange&) override { return false; }
    bool AlignToBlocks(BlockRun&) override { return false; }
};

// Reads [offset, offset + length) of the content at url by its scheme.
bool FetchByScheme(const std::string& url, void* buffer, std::uint64_t offset, std::uint64_t length,
                   std::int32_t retries, const Streaming::ManifestEntry& entry);

}  // namespace Quillmar::Storage
