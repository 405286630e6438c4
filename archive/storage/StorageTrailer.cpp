/*
 * Computes the sizes of a storage file from its content length and block size, and converts its
 * trailer to and from 24 bytes. Numbers are written and read byte by byte, so the result depends
 * on neither the machine's byte order nor struct padding. Decoding checks the trailer alone;
 * whether its sizes make a usable layout is settled by StorageLayout::Of.
 */
#include "archive/storage/StorageTrailer.h"

#include "archive/storage/Bitfield.h"

#include <cstring>
#include <limits>

namespace Quillmar::Storage {
namespace {

constexpr std::uint8_t kMagic[4] = {'p', 't', 'v', '3'};

template <typename T>
void Put(std::uint8_t* out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
}

template <typename T>
T Get(const std::uint8_t* in) {
    // Gathered in 64 bits so that a u64 can be shifted by up to 56; the cast back restores the
    // sign, so FF FF FF FF read as i32 is -1.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    return static_cast<T>(value);
}

}  // namespace

std::optional<StorageLayout> StorageLayout::Of(std::uint64_t dataSize, std::uint32_t blockSize) {
    if (blockSize == 0 || blockSize > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    // Rounds up without adding blockSize - 1 first, which could overflow near the top of u64.
    // 40000 bytes in blocks of 16384 give 2 + 1 = 3 blocks and a bitfield of 1 byte.
    const std::uint64_t blocks = dataSize / blockSize + (dataSize % blockSize != 0 ? 1 : 0);
    if (blocks > Bitfield::kMaxBits) return std::nullopt;
    StorageLayout layout;
    layout.dataSize = dataSize;
    layout.blockSize = blockSize;
    layout.blockCount = static_cast<std::int32_t>(blocks);
    layout.bitfieldSize = Bitfield::ByteCountOf(layout.blockCount);
    return layout;
}

std::uint32_t StorageLayout::BlockLength(std::int64_t block) const {
    if (block < 0 || block >= blockCount) return 0;
    const std::uint64_t start = static_cast<std::uint64_t>(block) * blockSize;
    // Cannot underflow, as a block below blockCount starts inside the content. For 40000 bytes,
    // block 2 starts at 32768 and has 7232 bytes.
    const std::uint64_t rest = dataSize - start;
    return rest < blockSize ? static_cast<std::uint32_t>(rest) : blockSize;
}

std::array<std::uint8_t, kTrailerSize> EncodeTrailer(const StorageTrailer& trailer) {
    std::array<std::uint8_t, kTrailerSize> bytes{};
    std::memcpy(bytes.data(), kMagic, sizeof kMagic);
    Put<std::uint32_t>(bytes.data() + 4, kTrailerVersion);
    Put<std::int32_t>(bytes.data() + 8, trailer.streamVersion);
    Put<std::uint64_t>(bytes.data() + 12, trailer.dataSize);
    Put<std::uint32_t>(bytes.data() + 20, trailer.blockSize);
    return bytes;
}

std::optional<StorageTrailer> DecodeTrailer(std::span<const std::uint8_t, kTrailerSize> bytes) {
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
    if (Get<std::uint32_t>(bytes.data() + 4) != kTrailerVersion) return std::nullopt;
    StorageTrailer trailer;
    trailer.streamVersion = Get<std::int32_t>(bytes.data() + 8);
    trailer.dataSize = Get<std::uint64_t>(bytes.data() + 12);
    trailer.blockSize = Get<std::uint32_t>(bytes.data() + 20);
    if (trailer.blockSize == 0) return std::nullopt;
    return trailer;
}

}  // namespace Quillmar::Storage
