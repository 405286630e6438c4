/*
 * Keeps an end time per piece and drops expired entries when they are looked at, so no timer is
 * needed; both queries count a piece as free at exactly its end time.
 */
#include "engine/buckets/SeedExclusions.h"

namespace Quillmar::Engine {

std::vector<std::int32_t> SeedExclusions::Excluded(Clock::time_point now) {
    std::vector<std::int32_t> pieces;
    for (auto it = until_.begin(); it != until_.end();) {
        if (it->second > now) {
            pieces.push_back(it->first);
            ++it;
        } else {
            it = until_.erase(it);
        }
    }
    return pieces;
}

bool SeedExclusions::IsExcluded(std::int32_t piece, Clock::time_point now) {
    const auto found = until_.find(piece);
    if (found == until_.end()) return false;
    if (found->second > now) return true;
    until_.erase(found);
    return false;
}

}  // namespace Quillmar::Engine
