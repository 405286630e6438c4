#pragma once
// The layout of a storage file: the content of D bytes, then the presence
// bitfield of B bytes (one bit per block of S bytes), then a 24-byte trailer:
// "ptv3", u32 format version 3, i32 stream version, u64 D, u32 S, all
// little-endian.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace Quillmar::Storage {

inline constexpr std::uint32_t kDefaultBlockSize = 16384;
inline constexpr std::uint32_t kTrailerSize = 24;
inline constexpr std::uint32_t kTrailerVersion = 3;

struct StorageTrailer {
    std::int32_t streamVersion = 0;
    std::uint64_t dataSize = 0;
    std::uint32_t blockSize = kDefaultBlockSize;
};

// The sizes of a layout. Only layouts whose block count fits a bitfield and
// whose block size fits an i32 exist: every other one is refused.
struct StorageLayout {
    std::uint64_t dataSize = 0;
    std::uint32_t blockSize = 0;
    std::int32_t blockCount = 0;    // N = ceil(D / S)
    std::int32_t bitfieldSize = 0;  // B = ceil(N / 8)

    static std::optional<StorageLayout> Of(std::uint64_t dataSize, std::uint32_t blockSize);

    std::uint64_t TotalSize() const { return dataSize + static_cast<std::uint64_t>(bitfieldSize) + kTrailerSize; }
    // Bytes of block i (the last block may be short).
    std::uint32_t BlockLength(std::int64_t block) const;
};

std::array<std::uint8_t, kTrailerSize> EncodeTrailer(const StorageTrailer& trailer);
// The trailer when the bytes hold the magic, version 3 and a block size above 0.
std::optional<StorageTrailer> DecodeTrailer(std::span<const std::uint8_t, kTrailerSize> bytes);

// Whether two stream versions name the same content: equal in absolute value.
constexpr bool SameStreamVersion(std::int32_t a, std::int32_t b) {
    const std::int64_t wideA = a, wideB = b;
    return (wideA < 0 ? -wideA : wideA) == (wideB < 0 ? -wideB : wideB);
}

}  // namespace Quillmar::Storage
