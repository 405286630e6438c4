#pragma once
// The planned 16-bit piece priorities ranked onto the library's levels, for
// use without the priority buckets.

#include <libtorrent/download_priority.hpp>

#include <cstdint>
#include <span>
#include <vector>

namespace Engine {

// 0 stays "don't download"; the distinct other values, in ascending order,
// become 7, 6, ... 1 (the seventh and later share 1), so that lower planned
// priorities are picked first.
std::vector<libtorrent::download_priority_t> RankPiecePriorities(std::span<const std::uint16_t> planned);

}  // namespace Engine
