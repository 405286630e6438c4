/*
 * Converts planned 16-bit piece priorities to the library's priority type, keeping the order in
 * which RankLevels returns its levels.
 */
#include "engine/manager/PiecePriorities.h"

#include "engine/buckets/BucketPlan.h"

namespace lt = libtorrent;

namespace Engine {

std::vector<lt::download_priority_t> RankPiecePriorities(std::span<const std::uint16_t> planned) {
    std::vector<lt::download_priority_t> ranked;
    ranked.reserve(planned.size());
    for (const std::uint8_t level : Quillmar::Engine::RankLevels(planned)) ranked.emplace_back(level);
    return ranked;
}

}  // namespace Engine
