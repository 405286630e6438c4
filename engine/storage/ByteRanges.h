#pragma once
// A set of byte ranges, kept as disjoint, non-touching intervals.

#include <cstdint>
#include <map>

namespace Quillmar::Torrent::Rasterbar {

class ByteRanges {
public:
    void Add(std::int64_t offset, std::int64_t length);
    void Remove(std::int64_t offset, std::int64_t length);
    // Every byte of the range is in the set (true for an empty range).
    bool Covers(std::int64_t offset, std::int64_t length) const;
    bool Empty() const { return ranges_.empty(); }
    void Clear() { ranges_.clear(); }

private:
    std::map<std::int64_t, std::int64_t> ranges_;  // start to end (exclusive)
};

}  // namespace Quillmar::Torrent::Rasterbar
