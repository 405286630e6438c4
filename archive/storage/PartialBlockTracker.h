#pragma once
// Remembers which bytes of not yet complete blocks have been written by
// unaligned writes. A block is complete only when every one of its byte
// positions was written: writing the same bytes twice completes nothing.
// A tracker destroyed with unfinished blocks leaves them in a process-wide
// map by path, and the next tracker of the same path takes them over.

#include <cstdint>
#include <map>
#include <string>

namespace Quillmar::Storage {

class PartialBlockTracker {
public:
    // Written byte positions of one block: interval starts to ends (exclusive),
    // never overlapping or touching.
    using Intervals = std::map<std::uint32_t, std::uint32_t>;
    using BlockMap = std::map<std::int32_t, Intervals>;

    PartialBlockTracker(std::string path, std::uint64_t dataSize, std::uint32_t blockSize, std::int32_t blockCount);
    ~PartialBlockTracker();
    PartialBlockTracker(const PartialBlockTracker&) = delete;
    PartialBlockTracker& operator=(const PartialBlockTracker&) = delete;

    // Records bytes [start, end) of block as written; true when that makes
    // the block complete (the block is then forgotten). Ranges outside the
    // block are refused (false).
    bool Add(std::int32_t block, std::uint32_t start, std::uint32_t end);
    // Forgets a block (it was written whole).
    void Forget(std::int32_t block) { blocks_.erase(block); }

    // The bytes block must have: the block size, or the short last block's.
    std::uint32_t Need(std::int32_t block) const;
    const BlockMap& Blocks() const { return blocks_; }

private:
    std::uint32_t lastBlockSize_;  // D mod S, 0 when D is a multiple of S
    std::uint32_t blockSize_;
    std::int32_t blockCount_;
    BlockMap blocks_;
    std::string path_;
};

}  // namespace Quillmar::Storage
