#pragma once
// A set of byte ranges, kept as disjoint, non-touching intervals.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace Quillmar::Torrent::Rasterbar {

class ByteRanges {
public:
    void Add(std::int64_t offset, std::int64_t length);
    void Remove(std::int64_t offset, std::int64_t length);
    // Every byte of the range is in the set (true for an empty range).
    bool Covers(std::int64_t offset, std::int64_t length) const;
    bool Empty() const { return ranges_.empty(); }
    // The parts of [offset, end) not in the set, in order, as (start, end).
    std::vector<std::pair<std::int64_t, std::int64_t>> Gaps(std::int64_t offset, std::int64_t end) const;
    void Clear() { ranges_.clear(); }

private:
    std::map<std::int64_t, std::int64_t> ranges_;  // start to end (exclusive)
};

}  // namespace Quillmar::Torrent::Rasterbar
