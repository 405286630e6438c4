/*
 * Lends out runs of adjacent block buffers from one allocation, first fit from slot 0, with a use
 * count per slot guarded by a mutex.
 */
#include "archive/streaming/BlockRing.h"

namespace Quillmar::Streaming {

BlockRing& BlockRing::Instance() {
    static BlockRing ring;
    return ring;
}

BlockRing::BlockRing() : memory_(new std::uint8_t[std::size_t{kSlots} * kBlockSize]) {}

std::optional<std::uint16_t> BlockRing::Reserve(std::uint32_t count) {
    if (count == 0 || count > kMaxRun) return std::nullopt;
    std::lock_guard guard(lock_);
    for (std::uint32_t first = 0; first + count <= kSlots; ++first) {
        std::uint32_t free = 0;
        while (free < count && uses_[first + free] == 0) ++free;
        if (free < count) {
            // Moves to the used slot, and the loop's ++first then steps past it: with count 4 and
            // slot 2 in use, the search goes from 0 to 3.
            first += free;
            continue;
        }
        for (std::uint32_t i = 0; i < count; ++i) ++uses_[first + i];
        // Slot 5 with count 3 packs to 5 | 384 = 389.
        return static_cast<std::uint16_t>(first | count << 7);
    }
    return std::nullopt;
}

void BlockRing::Release(std::uint16_t reservation) {
    std::lock_guard guard(lock_);
    for (std::uint32_t i = 0; i < Count(reservation); ++i)
        if (uses_[First(reservation) + i] > 0) --uses_[First(reservation) + i];
}

std::uint8_t* BlockRing::Bytes(std::uint16_t reservation) {
    return memory_.get() + std::size_t{First(reservation)} * kBlockSize;
}

}  // namespace Quillmar::Streaming
