/*
 * Converts the archive's name list and its per-block attribute file between bytes and memory.
 * Attribute values sit in parallel arrays indexed by block number, and the flags word decides
 * which arrays are present; parser and encoder must keep the same array order, since nothing in
 * the bytes marks where one ends. Parsed values reach the blocks through a separate step, which
 * can run only once the block list exists.
 */
#include "archive/kvr/KvrSpecialFiles.h"

#include <cstring>

namespace Quillmar::Kvr {

namespace {

constexpr std::uint32_t kKnownAttributeFlags = kAttributeCrc32 | kAttributeFileTime | kAttributeMD5 | kAttributeDelta;

// One bit for each block but the last, rounded up to whole bytes: 9 blocks need 8 bits and 1 byte,
// 10 blocks need 9 bits and 2 bytes.
std::uint64_t DeltaBytes(std::uint32_t blockCount) {
    return blockCount > 1 ? (std::uint64_t{blockCount} - 1 + 7) / 8 : 0;
}

}  // namespace

std::vector<std::string> ParseListfile(std::string_view text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        if (i > start) names.emplace_back(text.substr(start, i - start));
        // Skipping the LF only saves a step, since on its own it would end an empty line and add
        // no name.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    return names;
}

std::string EncodeListfile(std::span<const std::string> names) {
    std::string text;
    // The last name gets its line break too; without it ParseListfile would drop that name.
    for (const std::string& name : names) text += name + "\r\n";
    return text;
}

bool ParseAttributes(std::span<const std::uint8_t> bytes, std::uint32_t blockCount, Attributes& attributes) {
    const std::uint64_t count = blockCount;
    if (bytes.size() < 8 || bytes.size() > 512 * count + 8) return false;
    Attributes result;
    result.version = Read32(bytes.data());
    result.flags = Read32(bytes.data() + 4);
    const std::uint64_t remaining = bytes.size() - 8;

    const std::uint64_t fixed = ((result.flags & kAttributeCrc32) ? 4 * count : 0) +
                                ((result.flags & kAttributeFileTime) ? 8 * count : 0) +
                                ((result.flags & kAttributeMD5) ? 16 * count : 0);
    std::uint64_t deltaSize = (result.flags & kAttributeDelta) ? DeltaBytes(blockCount) : 0;
    // For 10 blocks with only delta bits, 2 bytes fit exactly; with other lengths 40 are required.
    if ((result.flags & kAttributeDelta) && remaining != fixed + deltaSize) deltaSize = 4 * count;
    const std::uint64_t expected = fixed + deltaSize;
    if (remaining < expected) return false;
    // Surplus bytes are accepted only when an unknown flag could account for them.
    if (remaining != expected && (result.flags & ~kKnownAttributeFlags) == 0) return false;

    const std::uint8_t* p = bytes.data() + 8;
    if (result.flags & kAttributeCrc32) {
        result.crc32.resize(count);
        for (auto& crc : result.crc32) crc = Read32(p), p += 4;
    }
    if (result.flags & kAttributeFileTime) {
        result.fileTime.resize(count);
        for (auto& time : result.fileTime) time = Read64(p), p += 8;
    }
    if (result.flags & kAttributeMD5) {
        result.md5.resize(count);
        for (auto& digest : result.md5) std::memcpy(digest.data(), p, 16), p += 16;
    }
    if (result.flags & kAttributeDelta) {
        result.delta.assign(count, 0);
        // Bits run from the highest down: block 9 is bit 6 of the second byte. They are read
        // packed even when 4 bytes per block were counted, and the last block keeps its 0.
        for (std::uint64_t i = 0; i + 1 < count && i / 8 < deltaSize; ++i)
            result.delta[i] = (p[i / 8] >> (7 - i % 8)) & 1;
    }
    attributes = std::move(result);
    return true;
}

std::vector<std::uint8_t> EncodeAttributes(const Attributes& attributes, std::uint32_t blockCount) {
    std::vector<std::uint8_t> bytes(8);
    Write32(bytes.data(), attributes.version);
    Write32(bytes.data() + 4, attributes.flags);
    const auto put = [&bytes](const void* data, std::size_t size) {
        const auto* b = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), b, b + size);
    };
    for (std::uint32_t i = 0; (attributes.flags & kAttributeCrc32) && i < blockCount; ++i) {
        // Blocks beyond the given values get 0 here and in the arrays below, so a caller may pass
        // fewer values than blockCount and the sizes still fit what ParseAttributes expects.
        std::uint8_t word[4];
        Write32(word, i < attributes.crc32.size() ? attributes.crc32[i] : 0);
        put(word, 4);
    }
    for (std::uint32_t i = 0; (attributes.flags & kAttributeFileTime) && i < blockCount; ++i) {
        std::uint8_t word[8];
        Write64(word, i < attributes.fileTime.size() ? attributes.fileTime[i] : 0);
        put(word, 8);
    }
    for (std::uint32_t i = 0; (attributes.flags & kAttributeMD5) && i < blockCount; ++i) {
        const Digest digest = i < attributes.md5.size() ? attributes.md5[i] : Digest{};
        put(digest.data(), 16);
    }
    if (attributes.flags & kAttributeDelta) {
        std::vector<std::uint8_t> bits(DeltaBytes(blockCount), 0);
        for (std::uint32_t i = 0; i + 1 < blockCount; ++i)
            if (i < attributes.delta.size() && attributes.delta[i])
                bits[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        put(bits.data(), bits.size());
    }
    return bytes;
}

void ApplyAttributes(const Attributes& attributes, std::span<KvrBlock> blocks) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // An absent array is empty, so its field keeps the value it had in the block.
        if (i < attributes.crc32.size()) blocks[i].crc32 = attributes.crc32[i];
        if (i < attributes.fileTime.size()) blocks[i].fileTime = attributes.fileTime[i];
        if (i < attributes.md5.size()) blocks[i].md5 = attributes.md5[i];
        if (i < attributes.delta.size()) blocks[i].delta = attributes.delta[i];
    }
}

}  // namespace Quillmar::Kvr
