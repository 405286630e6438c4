/*
 * Recognises a binary patch, checks its layout and turns a base into a result. ReadPatch tries the
 * chunked format first and falls back to the one with a fixed header; either path yields a Patch
 * whose virtual methods hide the format. A new-style object points straight into the patch bytes
 * and hands its transform chunk to ApplyTransform, while a legacy one keeps decoded header words
 * and picks the transform itself. Neither owns the bytes, so the memory behind the PatchBuffer
 * must outlive the object. Verify and Apply are separate calls: a new-style Apply does not compare
 * the base with its digest.
 */
#include "archive/patch/Patch.h"

#include <zlib.h>

#include <cstring>

#include "core/error/ErrorCodes.h"
#include "core/error/ThreadErrorState.h"
#include "core/hash/MD5.h"
#include "core/string/Format.h"

namespace Quillmar::Patch {

namespace {

constexpr std::int32_t kApplyPatchError = 1006;
constexpr std::uint32_t kLegacyHeaderSize = 24;
constexpr std::uint32_t kPatchChunkSize = 16;
// Tag and size take 8 bytes, then come two 16-byte digests: the base at offset 8, the result at
// 24.
constexpr std::uint32_t kMD5ChunkSize = 40;
// Tag, chunk size and transform type, one word each; the stated chunk size includes these 12
// bytes.
constexpr std::uint32_t kTransformHeaderSize = 12;

// The casts come before the shifts so that a top byte of 0x80 or more is not shifted into the sign
// bit of an int. Bytes 18 00 00 00 give 24 on a host of either byte order.
std::uint32_t Word(const std::uint8_t* bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t length) {
    uLong crc = crc32(0, Z_NULL, 0);
    while (length > 0) {
        // zlib takes the length as a uInt, so long input goes in pieces of at most 1 GiB with the
        // running value carried along: 2.5 GiB takes three rounds.
        const uInt piece = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        crc = crc32(crc, data, piece);
        data += piece;
        length -= piece;
    }
    return static_cast<std::uint32_t>(crc);
}

// Walks the chunks from position: true with position at the first chunk
// tagged `tag`. "PTCH" chunks are skipped by their fixed size, all others by
// the size they state; a size of 0 or the end of the buffer ends the search.
bool FindChunk(PatchBuffer& buffer, std::uint32_t tag, std::uint64_t& position) {
    std::uint8_t head[8];
    while (buffer.ReadAt(position, head, sizeof head)) {
        const std::uint32_t found = Word(head);
        // Tested before the skip below, so a search for "PTCH" stops at one instead of stepping
        // over it. position stays on the match, and the next search starts there.
        if (found == tag) return true;
        if (found == kTagPatch) {
            position += kPatchChunkSize;
            continue;
        }
        const std::uint32_t size = Word(head + 4);
        if (size == 0) return false;
        // The offset is 64-bit and the step above zero, so the walk moves forward without wrapping
        // and ends once fewer than 8 bytes remain.
        position += size;
    }
    return false;
}

std::string DigestText(const std::uint8_t* digest) {
    MD5Hash hash;
    std::memcpy(hash.bytes.data(), digest, hash.bytes.size());
    // Two hex digits for each of the 16 digest bytes, and the terminating zero.
    char text[33];
    hash.ToString(text, sizeof text);
    return text;
}

// Its three pointers were bounds-checked by ReadNewStyle, so the getters read their words without
// further tests.
class V2Patch final : public Patch {
public:
    V2Patch(PatchBuffer buffer, const std::uint8_t* patchChunk, const std::uint8_t* md5Chunk,
            const std::uint8_t* transformChunk, std::uint32_t dataOffset)
        : Patch(buffer), patch_(patchChunk), md5_(md5Chunk), transform_(transformChunk), dataOffset_(dataOffset) {}

    std::uint32_t GetSizeBefore() const override { return Word(patch_ + 8); }
    std::uint32_t GetSizeAfter() const override { return Word(patch_ + 12); }
    std::uint32_t GetTransformType() const override { return Word(transform_ + 8); }
    const char* GetTypeName() const override { return "v2patch"; }
    const std::uint8_t* GetTransformData(std::uint32_t& length) override {
        // ReadNewStyle refuses a stated size below 12, so this cannot wrap; a size of 112 gives
        // 100 data bytes.
        length = Word(transform_ + 4) - kTransformHeaderSize;
        return transform_ + kTransformHeaderSize;
    }
    std::uint32_t GetDataOffset() const override { return dataOffset_; }

    bool Apply(const std::uint8_t* base, std::size_t baseLength, std::uint8_t* output,
               std::size_t outputLength) override {
        // Steps back from the data to the start of the chunk, since ApplyTransform reads the
        // header again. With 16 bytes of "PTCH" and 40 of "MD5_" in front, dataOffset_ is 68 and
        // start is 56. The span runs to the end of the patch; ApplyTransform cuts it to the stated
        // size.
        const std::uint32_t start = dataOffset_ - kTransformHeaderSize;
        return ApplyTransform({transform_, buffer_.TotalSize() - start}, output, outputLength, base, baseLength);
    }

    bool Verify(const std::uint8_t* data, std::size_t length, std::string& message) override {
        std::uint8_t actual[16];
        MD5::HashBuffer(actual, data, length);
        if (std::memcmp(actual, md5_ + 8, sizeof actual) == 0) return true;
        char text[128];
        // The temporary strings live until the call ends, so their c_str pointers stay valid
        // throughout it.
        String::Format(text, sizeof text, "(MD5 mismatch: expected 0x%s, actual 0x%s.)", DigestText(md5_ + 8).c_str(),
                       DigestText(actual).c_str());
        message = text;
        return false;
    }

private:
    const std::uint8_t* patch_;
    const std::uint8_t* md5_;
    const std::uint8_t* transform_;
    std::uint32_t dataOffset_;
};

class LegacyPatch final : public Patch {
public:
    LegacyPatch(PatchBuffer buffer, std::uint32_t transform, std::uint32_t crc, std::uint32_t sizeBefore,
                std::uint32_t sizeAfter)
        : Patch(buffer), transform_(transform), crc_(crc), sizeBefore_(sizeBefore), sizeAfter_(sizeAfter) {}

    std::uint32_t GetSizeBefore() const override { return sizeBefore_; }
    std::uint32_t GetSizeAfter() const override { return sizeAfter_; }
    std::uint32_t GetTransformType() const override { return transform_; }
    const char* GetTypeName() const override { return "legacy"; }
    const std::uint8_t* GetTransformData(std::uint32_t& length) override {
        // ReadLegacy has read all 24 header bytes before it builds this object, so the difference
        // cannot wrap.
        length = buffer_.TotalSize() - kLegacyHeaderSize;
        return buffer_.Get(kLegacyHeaderSize, length);
    }
    std::uint32_t GetDataOffset() const override { return kLegacyHeaderSize; }

    bool Apply(const std::uint8_t* base, std::size_t baseLength, std::uint8_t* output,
               std::size_t outputLength) override {
        // Unlike the new-style Apply, this one checks the base by size and CRC before it writes
        // anything.
        if (outputLength < sizeAfter_ || baseLength != sizeBefore_ || Crc32(base, baseLength) != crc_) return false;
        std::uint32_t length = 0;
        const std::uint8_t* data = GetTransformData(length);
        if (data == nullptr) return false;
        const std::span<const std::uint8_t> bytes{data, length};
        switch (transform_) {
        case kTagBsdiff:
        case kTagBsdiffPacked:
            // At least 8 bytes must follow the header: 24 + 8 = 32.
            if (buffer_.TotalSize() < 32) return false;
            if (transform_ == kTagBsdiff) return ApplyBsdiff40(bytes, output, outputLength, base, baseLength);
            // The packed size counts the 24 header bytes as well.
            if (length < 4 || Word(data) < kLegacyHeaderSize) return false;
            // A size word of 1024 means 1000 unpacked bytes here, whereas ApplyTransform passes
            // its size word on unchanged.
            return ApplyPackedBsdiff40(bytes.subspan(4), Word(data) - kLegacyHeaderSize, output, outputLength, base,
                                       baseLength);
        case kTagCopy:
        case kTagCopyLegacy:
            // The patch data is itself the result and the base serves just for the check above; a
            // new-style copy takes its bytes from the base instead.
            if (length > outputLength) return false;
            if (length > 0) std::memcpy(output, data, length);
            return true;
        default: return false;
        }
    }

    bool Verify(const std::uint8_t* data, std::size_t length, std::string& message) override {
        const std::uint32_t actual = Crc32(data, length);
        if (actual == crc_) return true;
        char text[128];
        String::Format(text, sizeof text, "(CRC mismatch: expected 0x%08x, actual 0x%08x.)", crc_, actual);
        message = text;
        return false;
    }

private:
    std::uint32_t transform_;
    std::uint32_t crc_;
    std::uint32_t sizeBefore_;
    std::uint32_t sizeAfter_;
};

// Searches in the fixed order "PTCH", "MD5_", "XFRM", each from where the last was found. Null
// with an empty message means no whole "PTCH" chunk was found, which ReadPatch takes as leave to
// try the legacy format; once that chunk is there, a failure sets a message.
std::unique_ptr<Patch> ReadNewStyle(PatchBuffer& buffer, std::string& message) {
    std::uint64_t position = 0;
    if (!FindChunk(buffer, kTagPatch, position)) return nullptr;
    const std::uint8_t* patchChunk = buffer.Get(position, kPatchChunkSize);
    if (patchChunk == nullptr) return nullptr;

    const std::uint8_t* md5Chunk = nullptr;
    if (FindChunk(buffer, kTagMD5, position)) md5Chunk = buffer.Get(position, kMD5ChunkSize);
    if (md5Chunk == nullptr) {
        message = "New style patch - couldn't find MD5 chunk";
        return nullptr;
    }
    // The transform chunk must hold its own header and lie within the patch, so
    // that its data length cannot wrap or run past the end.
    const std::uint8_t* transformChunk = nullptr;
    if (FindChunk(buffer, kTagTransform, position)) {
        transformChunk = buffer.Get(position, kTransformHeaderSize);
        if (transformChunk != nullptr) {
            const std::uint32_t size = Word(transformChunk + 4);
            if (size < kTransformHeaderSize || !buffer.Ensure(position, size)) transformChunk = nullptr;
        }
    }
    if (transformChunk == nullptr) {
        if (message.empty()) message = "New style patch - couldn't find transform chunk";
        return nullptr;
    }
    // position still marks the transform chunk, and its header was found to lie within a 32-bit
    // total size, so the narrowed sum keeps its value.
    return std::make_unique<V2Patch>(buffer, patchChunk, md5Chunk, transformChunk,
                                     static_cast<std::uint32_t>(position + kTransformHeaderSize));
}

// The header holds its own size in bytes 0-1, the version in 2 and the transform flag in 3, then
// words for the base CRC at 4, the size before at 8 and the size after at 12.
std::unique_ptr<Patch> ReadLegacy(PatchBuffer& buffer, std::string& message) {
    std::uint8_t header[kLegacyHeaderSize];
    if (!buffer.ReadAt(0, header, sizeof header)) {
        message = "Failed to read old-style header - too short?";
        return nullptr;
    }
    if ((header[0] | header[1] << 8) != kLegacyHeaderSize) {
        message = "Old style patch - header size mismatch";
        return nullptr;
    }
    if (header[2] != 4) {
        message = "Old style patch - version mismatch";
        return nullptr;
    }
    std::uint32_t transform = 0;
    switch (header[3]) {
    case 1: transform = kTagCopy; break;
    case 2: transform = kTagBsdiff; break;
    case 4: transform = kTagBsdiffPacked; break;
    case 16: transform = kTagCopyLegacy; break;
    // This parses, so the sizes can be queried, but Apply has no case for it and returns false.
    case 32: transform = kTagNotApplicable; break;
    default: message = "Old style patch - Invalid flag for transform type"; return nullptr;
    }
    return std::make_unique<LegacyPatch>(buffer, transform, Word(header + 4), Word(header + 8), Word(header + 12));
}

}  // namespace

std::unique_ptr<Patch> ReadPatch(PatchBuffer buffer, std::string& message) {
    message.clear();
    if (auto patch = ReadNewStyle(buffer, message)) return patch;
    // A message means a "PTCH" chunk was found, so that error is kept instead of being replaced by
    // a misleading legacy one.
    if (!message.empty()) return nullptr;
    if (auto patch = ReadLegacy(buffer, message)) return patch;
    if (message.empty()) message = "Unknown patch type!";
    return nullptr;
}

bool ReadDigests(std::span<const std::uint8_t> patch, std::uint8_t (&before)[16], std::uint8_t (&after)[16]) {
    // PatchBuffer counts in 32 bits, and the cast below would cut a larger size.
    if (patch.size() > UINT32_MAX) return false;
    PatchBuffer buffer = PatchBuffer::OverMemory(patch.data(), static_cast<std::uint32_t>(patch.size()));
    std::uint64_t position = 0;
    std::uint8_t chunk[kMD5ChunkSize];
    if (!FindChunk(buffer, kTagPatch, position) || !FindChunk(buffer, kTagMD5, position) ||
        !buffer.ReadAt(position, chunk, sizeof chunk))
        return false;
    // Written only once every step has succeeded, so on false both arrays keep their old contents.
    std::memcpy(before, chunk + 8, 16);
    std::memcpy(after, chunk + 24, 16);
    return true;
}

bool ApplyPatch(const std::uint8_t* patch, std::size_t patchLength, std::uint8_t* output, std::size_t outputLength,
                const std::uint8_t* base, std::size_t baseLength) {
    if (patchLength > UINT32_MAX) return false;
    std::string message;
    // The reason for a failed read stays in this local message; the caller learns just that the
    // patch was not applied.
    auto parsed = ReadPatch(PatchBuffer::OverMemory(patch, static_cast<std::uint32_t>(patchLength)), message);
    return parsed != nullptr && parsed->Apply(base, baseLength, output, outputLength);
}

bool ApplyTransform(std::span<const std::uint8_t> chunk, std::uint8_t* output, std::size_t outputLength,
                    const std::uint8_t* base, std::size_t baseLength) {
    if (chunk.size() < kTransformHeaderSize) return false;
    const std::uint32_t size = Word(chunk.data() + 4);
    // Checked first so that the subtraction below cannot wrap and data ends with the chunk, even
    // if the span runs on.
    if (size < kTransformHeaderSize || size > chunk.size()) return false;
    const std::uint32_t type = Word(chunk.data() + 8);
    const auto data = chunk.subspan(kTransformHeaderSize, size - kTransformHeaderSize);

    // Cases that break out (an unknown type, packed data under 4 bytes, a copy between unequal
    // sizes) reach the error push at the end. A failed difference or a not-applicable type returns
    // directly and bypasses it.
    switch (type) {
    case kTagBsdiffPacked:
        if (data.size() >= 4)
            return ApplyPackedBsdiff40(data.subspan(4), Word(data.data()), output, outputLength, base, baseLength);
        break;
    case kTagBsdiff: return ApplyBsdiff40(data, output, outputLength, base, baseLength);
    case kTagCopy:
        if (outputLength == baseLength) {
            if (baseLength > 0) std::memcpy(output, base, baseLength);
            return true;
        }
        break;
    case kTagNotApplicable: return false;
    default: break;
    }
    char text[160];
    String::Format(text, sizeof text, "%s - apply patch error %u %u %u %u", "Quillmar::Patch::ApplyTransform", type,
                   static_cast<unsigned>(data.size()), static_cast<unsigned>(outputLength),
                   static_cast<unsigned>(baseLength));
    Error::Push(kApplyPatchError, text, Error::kSourceArchive);
    return false;
}

}  // namespace Quillmar::Patch
