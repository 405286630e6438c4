#pragma once
// Binary patches held in memory: the chunked "v2patch" format and the older
// format with a 24-byte header. A patch turns a base into a result through its
// transform: a BSDIFF40 difference (plain or run-length packed) or a copy.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "archive/patch/PatchBuffer.h"

namespace Quillmar::Patch {

// Four letters in file order, compared as a little-endian word.
constexpr std::uint32_t Tag(const char (&letters)[5]) {
    return std::uint32_t(std::uint8_t(letters[0])) | std::uint32_t(std::uint8_t(letters[1])) << 8 |
           std::uint32_t(std::uint8_t(letters[2])) << 16 | std::uint32_t(std::uint8_t(letters[3])) << 24;
}

inline constexpr std::uint32_t kTagPatch = Tag("PTCH");
inline constexpr std::uint32_t kTagMD5 = Tag("MD5_");
inline constexpr std::uint32_t kTagTransform = Tag("XFRM");
inline constexpr std::uint32_t kTagCopy = Tag("COPY");
inline constexpr std::uint32_t kTagBsdiff = Tag("BSDP");
inline constexpr std::uint32_t kTagBsdiffPacked = Tag("BSD0");
inline constexpr std::uint32_t kTagCopyLegacy = Tag("CPOG");
inline constexpr std::uint32_t kTagNotApplicable = Tag("COUP");

class Patch {
public:
    explicit Patch(PatchBuffer buffer) : buffer_(buffer) {}
    virtual ~Patch() = default;

    virtual std::uint32_t GetSizeBefore() const = 0;
    virtual std::uint32_t GetSizeAfter() const = 0;
    virtual std::uint32_t GetTransformType() const = 0;
    virtual const char* GetTypeName() const = 0;
    virtual const std::uint8_t* GetTransformData(std::uint32_t& length) = 0;
    virtual std::uint32_t GetDataOffset() const = 0;
    virtual bool Apply(const std::uint8_t* base, std::size_t baseLength, std::uint8_t* output,
                       std::size_t outputLength) = 0;
    // Whether data is the base this patch was made from; on a mismatch the
    // message tells both checks.
    virtual bool Verify(const std::uint8_t* data, std::size_t length, std::string& message) = 0;

protected:
    PatchBuffer buffer_;
};

// Reads either format; on failure null with one reason in message.
std::unique_ptr<Patch> ReadPatch(PatchBuffer buffer, std::string& message);

// The base and result digests of a new-style patch's "MD5_" chunk (found
// after its "PTCH" chunk); false when there is none.
bool ReadDigests(std::span<const std::uint8_t> patch, std::uint8_t (&before)[16], std::uint8_t (&after)[16]);

// Reads a patch from memory and applies it to the base, without Verify.
bool ApplyPatch(const std::uint8_t* patch, std::size_t patchLength, std::uint8_t* output, std::size_t outputLength,
                const std::uint8_t* base, std::size_t baseLength);

// Applies the transform of a new-style "XFRM" chunk; chunk holds the chunk
// and may run on to the end of the patch.
bool ApplyTransform(std::span<const std::uint8_t> chunk, std::uint8_t* output, std::size_t outputLength,
                    const std::uint8_t* base, std::size_t baseLength);

// The BSDIFF40 layout with uncompressed blocks and 32-bit sign-magnitude
// numbers. The result must be exactly outputLength bytes and every block must
// be consumed to its end.
bool ApplyBsdiff40(std::span<const std::uint8_t> patch, std::uint8_t* output, std::size_t outputLength,
                   const std::uint8_t* base, std::size_t baseLength);

// Unpacks the run-length packed form ("BSD0") after its size word: a byte c
// of 0x80 or more is followed by (c & 0x7F) + 1 literals, a smaller one
// stands for (c & 0x7F) + 1 zeros; runs are cut at the unpacked size.
bool ApplyPackedBsdiff40(std::span<const std::uint8_t> packedRuns, std::uint32_t unpackedSize, std::uint8_t* output,
                         std::size_t outputLength, const std::uint8_t* base, std::size_t baseLength);

}  // namespace Quillmar::Patch
