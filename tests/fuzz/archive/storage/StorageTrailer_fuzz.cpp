// The storage file's "ptv3" trailer and the layout its sizes give: a trailer
// that decodes encodes back to the same values, and every layout accepted
// from it has block lengths that add up to its data size.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "archive/storage/StorageTrailer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Quillmar::Storage;
    if (size < kTrailerSize) return 0;
    const auto trailer = DecodeTrailer(std::span<const std::uint8_t, kTrailerSize>(data, kTrailerSize));
    if (!trailer) return 0;
    const auto again = DecodeTrailer(EncodeTrailer(*trailer));
    if (!again || again->streamVersion != trailer->streamVersion || again->dataSize != trailer->dataSize ||
        again->blockSize != trailer->blockSize)
        __builtin_trap();
    const auto layout = StorageLayout::Of(trailer->dataSize, trailer->blockSize);
    if (!layout || layout->blockCount == 0) return 0;
    const std::uint64_t last = layout->BlockLength(layout->blockCount - 1);
    if (last == 0 || last > layout->blockSize ||
        std::uint64_t(layout->blockCount - 1) * layout->blockSize + last != layout->dataSize)
        __builtin_trap();
    return 0;
}
