/*
 * Records which byte ranges of each block have been written and reports when a block becomes
 * whole. Unfinished blocks outlive their tracker: the destructor parks them under the file path
 * and the next tracker for that path takes them over. The mutex covers just that shared map; Add
 * takes no lock.
 */
#include "archive/storage/PartialBlockTracker.h"

#include <algorithm>
#include <iterator>
#include <mutex>

namespace Quillmar::Storage {
namespace {

// Unfinished blocks of trackers that were destroyed, by storage file path.
struct Leftovers {
    std::mutex lock;
    std::map<std::string, PartialBlockTracker::BlockMap> byPath;
};

Leftovers& ProcessLeftovers() {
    static Leftovers leftovers;
    return leftovers;
}

}  // namespace

PartialBlockTracker::PartialBlockTracker(std::string path, std::uint64_t dataSize, std::uint32_t blockSize,
                                         std::int32_t blockCount)
    : lastBlockSize_(static_cast<std::uint32_t>(dataSize % blockSize)),
      blockSize_(blockSize),
      blockCount_(blockCount),
      path_(std::move(path)) {
    Leftovers& leftovers = ProcessLeftovers();
    std::lock_guard guard(leftovers.lock);
    auto found = leftovers.byPath.find(path_);
    if (found == leftovers.byPath.end()) return;
    blocks_ = std::move(found->second);
    leftovers.byPath.erase(found);
    // A map left by a file of another layout does not describe this one.
    std::erase_if(blocks_, [this](const auto& entry) {
        // Intervals are sorted and disjoint, so the last one has the largest end and checking it
        // is enough.
        return entry.first < 0 || entry.first >= blockCount_ || entry.second.empty() ||
               std::prev(entry.second.end())->second > Need(entry.first);
    });
}

PartialBlockTracker::~PartialBlockTracker() {
    if (blocks_.empty()) return;
    Leftovers& leftovers = ProcessLeftovers();
    std::lock_guard guard(leftovers.lock);
    leftovers.byPath[path_] = std::move(blocks_);
}

std::uint32_t PartialBlockTracker::Need(std::int32_t block) const {
    // With 100 bytes in blocks of 32, block 3 needs 4 bytes; with 96 bytes the remainder is 0 and
    // the last block needs all 32.
    return block == blockCount_ - 1 && lastBlockSize_ != 0 ? lastBlockSize_ : blockSize_;
}

bool PartialBlockTracker::Add(std::int32_t block, std::uint32_t start, std::uint32_t end) {
    if (block < 0 || block >= blockCount_ || start >= end || end > Need(block)) return false;
    Intervals& written = blocks_[block];
    // Merge with every interval that overlaps or touches [start, end).
    auto next = written.upper_bound(start);
    // upper_bound skips an interval that starts at or before start, yet that one may still reach
    // it. Adding [10, 20) to [0, 10) and [20, 30) steps back here, absorbs both and leaves [0,
    // 30).
    if (next != written.begin() && std::prev(next)->second >= start) --next;
    while (next != written.end() && next->first <= end) {
        start = std::min(start, next->first);
        end = std::max(end, next->second);
        next = written.erase(next);
    }
    written.emplace(start, end);
    if (start == 0 && end == Need(block)) {
        // A finished block is forgotten, so it is not parked, and a later Add for it starts from
        // nothing.
        blocks_.erase(block);
        return true;
    }
    return false;
}

}  // namespace Quillmar::Storage
