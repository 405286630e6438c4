#pragma once
// Sources of content that may be only partly present: a storage file, or a
// remote source in front of one. Ranges are byte offsets and lengths of the
// content.

#include <cstdint>

namespace Quillmar::Storage {

struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct BlockRun {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint32_t count = 0;  // blocks in the run
};

class StorageSource {
public:
    virtual ~StorageSource() = default;
    // Fills buffer with length bytes at offset; false when they cannot be had.
    virtual bool Read(void* buffer, std::uint64_t offset, std::uint64_t length) = 0;
    // Moves the range's start over present blocks; true when it stops at a
    // missing block before the range's end.
    virtual bool SkipPresentBlocks(ByteRange& range) = 0;
    // Sets the length to the run of missing blocks starting at the offset;
    // true when the run is not empty.
    virtual bool MeasureMissingRun(ByteRange& range) = 0;
    // Widens the range to whole blocks within the content.
    virtual bool AlignToBlocks(BlockRun& run) = 0;
};

// A source that keeps the content itself, block by block.
class BackingStore : public StorageSource {
public:
    virtual std::uint32_t GetBlockSize() const = 0;
    virtual std::uint64_t GetPresentBytes() const = 0;
    virtual bool Write(const void* buffer, std::uint64_t offset, std::uint32_t length) = 0;
    virtual bool CommitPendingBits() = 0;
    virtual bool Close() = 0;
    virtual bool WriteUnaligned(const void* buffer, std::uint64_t offset, std::uint32_t length) = 0;
    virtual bool MarkWritten(std::uint64_t offset, std::uint32_t length) = 0;
    virtual bool IsRangePresent(std::uint64_t offset, std::uint64_t length) const = 0;
    virtual std::uint64_t CountPresentBytes(std::uint64_t offset, std::uint64_t length) const = 0;
    virtual bool MarkRangeMissing(std::uint64_t offset, std::uint64_t length) = 0;
    virtual bool IsAllPresent() const = 0;
    virtual bool IsReadOnly() const = 0;
    virtual bool FirstMissingBlock(std::uint64_t offset, std::uint64_t length, BlockRun& run) const = 0;
};

}  // namespace Quillmar::Storage
