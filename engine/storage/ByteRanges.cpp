/*
 * Adds, cuts and queries ranges in a map ordered by start. Each lookup finds the first range
 * starting after an offset, then looks at the one before it, which may reach across that offset.
 */
#include "engine/storage/ByteRanges.h"

#include <algorithm>
#include <iterator>

namespace Quillmar::Torrent::Rasterbar {

void ByteRanges::Add(std::int64_t offset, std::int64_t length) {
    if (length <= 0) return;
    std::int64_t start = offset;
    std::int64_t end = offset + length;
    auto it = ranges_.upper_bound(start);
    // With >= a range that just touches is merged too: [0, 10) and Add(10, 5) give [0, 15).
    if (it != ranges_.begin() && std::prev(it)->second >= start) --it;
    while (it != ranges_.end() && it->first <= end) {
        start = std::min(start, it->first);
        end = std::max(end, it->second);
        it = ranges_.erase(it);
    }
    ranges_.emplace(start, end);
}

void ByteRanges::Remove(std::int64_t offset, std::int64_t length) {
    if (length <= 0) return;
    const std::int64_t end = offset + length;
    auto it = ranges_.upper_bound(offset);
    if (it != ranges_.begin() && std::prev(it)->second > offset) --it;
    while (it != ranges_.end() && it->first < end) {
        const std::int64_t start = it->first;
        const std::int64_t stop = it->second;
        it = ranges_.erase(it);
        if (start < offset) ranges_.emplace(start, offset);
        // Removing 20 bytes at 40 from [0, 100) leaves [0, 40) and [60, 100); the right part
        // starts at end, so the loop stops there.
        if (stop > end) it = ranges_.emplace(end, stop).first;
    }
}

bool ByteRanges::Covers(std::int64_t offset, std::int64_t length) const {
    if (length <= 0) return true;
    auto it = ranges_.upper_bound(offset);
    if (it == ranges_.begin()) return false;
    --it;
    // One range is enough to ask, because Add never leaves two that touch.
    return it->second >= offset + length;
}

std::vector<std::pair<std::int64_t, std::int64_t>> ByteRanges::Gaps(std::int64_t offset, std::int64_t end) const {
    std::vector<std::pair<std::int64_t, std::int64_t>> gaps;
    std::int64_t position = offset;
    auto it = ranges_.upper_bound(offset);
    if (it != ranges_.begin() && std::prev(it)->second > offset) --it;
    for (; it != ranges_.end() && position < end; ++it) {
        // With [10, 20) and [30, 40) stored, Gaps(0, 35) gives (0, 10) and (20, 30).
        if (it->first > position) gaps.emplace_back(position, std::min(it->first, end));
        position = std::max(position, it->second);
    }
    if (position < end) gaps.emplace_back(position, end);
    return gaps;
}

}  // namespace Quillmar::Torrent::Rasterbar
