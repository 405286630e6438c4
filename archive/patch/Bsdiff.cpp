// Applying a BSDIFF40 difference: a 32-byte header (magic, control length,
// diff length, result size), then the control triples {x, y, z}, the diff
// bytes and the extra bytes. Each triple adds x diff bytes to the base bytes
// under them, appends y extra bytes, and moves the base position by z.

#include <cstring>
#include <memory>

#include "archive/patch/Patch.h"
#include "core/memory/Memory.h"

namespace Quillmar::Patch {

namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kTripleSize = 12;
constexpr std::size_t kMaxRunLength = 128;

// Bit 31 is the sign, bits 0 to 30 the magnitude.
std::int64_t SignMagnitude(const std::uint8_t* bytes) {
    const std::uint32_t word = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
                               std::uint32_t(bytes[3]) << 24;
    const std::int64_t magnitude = word & 0x7FFFFFFFu;
    return (word & 0x80000000u) ? -magnitude : magnitude;
}

struct Release {
    void operator()(std::uint8_t* block) const { Memory::FreeTagged(block, 0, __FILE__, __LINE__, "PTC_Apply_BSDIff"); }
};

}  // namespace

bool ApplyBsdiff40(std::span<const std::uint8_t> patch, std::uint8_t* output, std::size_t outputLength,
                   const std::uint8_t* base, std::size_t baseLength) {
    if (patch.size() < kHeaderSize || std::memcmp(patch.data(), "BSDIFF40", 8) != 0) return false;
    const std::int64_t controlLength = SignMagnitude(patch.data() + 8);
    const std::int64_t diffLength = SignMagnitude(patch.data() + 16);
    const std::int64_t resultSize = SignMagnitude(patch.data() + 24);
    if (controlLength < 0 || diffLength < 0 || resultSize < 0) return false;
    if (static_cast<std::uint64_t>(resultSize) != outputLength) return false;
    if (static_cast<std::uint64_t>(controlLength + diffLength) + kHeaderSize > patch.size()) return false;

    const std::uint8_t* control = patch.data() + kHeaderSize;
    const std::uint8_t* diff = control + controlLength;
    const std::uint8_t* extra = diff + diffLength;
    const std::uint64_t extraLength = patch.size() - kHeaderSize - controlLength - diffLength;
    std::uint64_t controlUsed = 0, diffUsed = 0, extraUsed = 0;

    std::int64_t newPosition = 0, oldPosition = 0;
    while (newPosition < resultSize) {
        if (controlUsed + kTripleSize > static_cast<std::uint64_t>(controlLength)) return false;
        const std::int64_t x = SignMagnitude(control + controlUsed);
        const std::int64_t y = SignMagnitude(control + controlUsed + 4);
        const std::int64_t z = SignMagnitude(control + controlUsed + 8);
        controlUsed += kTripleSize;
        if (x < 0 || y < 0) return false;

        if (newPosition + x > resultSize || diffUsed + x > static_cast<std::uint64_t>(diffLength)) return false;
        std::memcpy(output + newPosition, diff + diffUsed, x);
        diffUsed += x;
        for (std::int64_t i = 0; i < x; ++i) {
            const std::int64_t from = oldPosition + i;
            // Positions outside the base keep the diff byte.
            if (from >= 0 && static_cast<std::uint64_t>(from) < baseLength) output[newPosition + i] += base[from];
        }

        if (newPosition + x + y > resultSize || extraUsed + y > extraLength) return false;
        std::memcpy(output + newPosition + x, extra + extraUsed, y);
        extraUsed += y;

        newPosition += x + y;
        oldPosition += x + z;
    }
    return controlUsed == static_cast<std::uint64_t>(controlLength) &&
           diffUsed == static_cast<std::uint64_t>(diffLength) && extraUsed == extraLength;
}

bool ApplyPackedBsdiff40(std::span<const std::uint8_t> packedRuns, std::uint32_t unpackedSize, std::uint8_t* output,
                         std::size_t outputLength, const std::uint8_t* base, std::size_t baseLength) {
    // No run gives more than 128 bytes, so a larger size cannot be real; it is
    // refused before anything is allocated for it. Bytes the runs do not reach
    // stay zero.
    if (unpackedSize > packedRuns.size() * kMaxRunLength) return false;
    std::unique_ptr<std::uint8_t, Release> unpacked(static_cast<std::uint8_t*>(
        Memory::AllocateTagged(unpackedSize, Memory::kZeroFill, __FILE__, __LINE__, "PTC_Apply_BSDIff")));
    if (unpacked == nullptr && unpackedSize > 0) return false;

    std::size_t produced = 0;
    for (std::size_t position = 0; position < packedRuns.size() && produced < unpackedSize;) {
        const std::uint8_t control = packedRuns[position++];
        const std::size_t count = (control & 0x7F) + 1u;
        const std::size_t take = count < unpackedSize - produced ? count : unpackedSize - produced;
        if (control >= 0x80) {
            if (count > packedRuns.size() - position) return false;
            std::memcpy(unpacked.get() + produced, packedRuns.data() + position, take);
            position += count;
        }
        produced += take;
    }
    return ApplyBsdiff40({unpacked.get(), unpackedSize}, output, outputLength, base, baseLength);
}

}  // namespace Quillmar::Patch
