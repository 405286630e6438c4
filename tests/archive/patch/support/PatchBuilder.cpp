/*
 * Assembles patch bytes in memory out of small pieces that only append. Words go out least
 * significant byte first through PutWord, and each chunk function returns one finished chunk,
 * except that PatchChunk leaves its size word zero. V2Patch joins the chunks and then fills that
 * word in, since the total is known only at the end. LegacyPatch writes a 24-byte header of its
 * own instead of chunks.
 */
#include "tests/archive/patch/support/PatchBuilder.h"

#include <zlib.h>

#include <cstring>

#include "core/hash/MD5.h"

namespace Quillmar::Patch::Testing {

void PutWord(Bytes& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The magnitude has to fit in 31 bits. -5 becomes 0x80000005, not the two's complement 0xFFFFFFFB.
std::uint32_t SignMagnitude(std::int64_t value) {
    return value < 0 ? 0x80000000u | static_cast<std::uint32_t>(-value) : static_cast<std::uint32_t>(value);
}

Bytes Bsdiff40(const std::vector<Triple>& triples, const Bytes& diff, const Bytes& extra, std::int64_t resultSize) {
    Bytes body(8);
    std::memcpy(body.data(), "BSDIFF40", 8);
    // A triple takes three words, so two triples give a control length of 24.
    for (std::int64_t field :
         {static_cast<std::int64_t>(triples.size() * 12), static_cast<std::int64_t>(diff.size()), resultSize}) {
        PutWord(body, SignMagnitude(field));
        // Header fields are 64 bits wide, so a zero high word follows each; with the 8 magic bytes
        // the header takes 32.
        PutWord(body, 0);
    }
    for (const Triple& t : triples) {
        PutWord(body, SignMagnitude(t.x));
        PutWord(body, SignMagnitude(t.y));
        PutWord(body, SignMagnitude(t.z));
    }
    body.insert(body.end(), diff.begin(), diff.end());
    body.insert(body.end(), extra.begin(), extra.end());
    return body;
}

// Splits the input into runs that are all zero or all nonzero. Zero runs store only their control
// byte, so 00 00 05 06 packs to 01 81 05 06.
Bytes PackRuns(const Bytes& bytes) {
    Bytes packed;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t run = 1;
        const bool zeros = bytes[i] == 0;
        while (i + run < bytes.size() && run < 128 && (bytes[i + run] == 0) == zeros) ++run;
        // The low seven bits hold the length minus one, which is why a run stops at 128.
        packed.push_back(static_cast<std::uint8_t>((run - 1) | (zeros ? 0x00 : 0x80)));
        if (!zeros)
            packed.insert(packed.end(), bytes.begin() + static_cast<long>(i),
                          bytes.begin() + static_cast<long>(i + run));
        i += run;
    }
    return packed;
}

Bytes PatchChunk(std::uint32_t before, std::uint32_t after) {
    Bytes chunk = {'P', 'T', 'C', 'H'};
    PutWord(chunk, 0);
    PutWord(chunk, before);
    PutWord(chunk, after);
    return chunk;
}

Bytes MD5Chunk(const Bytes& base, const Bytes& result) {
    Bytes chunk = {'M', 'D', '5', '_'};
    // Tag and size take 8 bytes, the two digests 32.
    PutWord(chunk, 40);
    std::uint8_t digest[16];
    MD5::HashBuffer(digest, base.data(), base.size());
    chunk.insert(chunk.end(), digest, digest + 16);
    MD5::HashBuffer(digest, result.data(), result.size());
    chunk.insert(chunk.end(), digest, digest + 16);
    return chunk;
}

Bytes TransformChunk(const char* type, const Bytes& data) {
    Bytes chunk = {'X', 'F', 'R', 'M'};
    // 12 covers the tag, this size and the type, which must have four readable characters.
    PutWord(chunk, static_cast<std::uint32_t>(12 + data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    return chunk;
}

Bytes Concat(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes V2Patch(const char* type, const Bytes& data, const Bytes& base, const Bytes& result) {
    Bytes patch =
        Concat({PatchChunk(static_cast<std::uint32_t>(base.size()), static_cast<std::uint32_t>(result.size())),
                MD5Chunk(base, result), TransformChunk(type, data)});
    const auto size = static_cast<std::uint32_t>(patch.size());
    // Offset 4 is the size word of PatchChunk, so that chunk has to stay first.
    for (int i = 0; i < 4; ++i) patch[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return patch;
}

Bytes LegacyPatch(std::uint8_t flag, const Bytes& base, std::uint32_t after, const Bytes& data) {
    Bytes patch = {24, 0, 4, flag};
    PutWord(patch, static_cast<std::uint32_t>(crc32(0, base.data(), static_cast<uInt>(base.size()))));
    PutWord(patch, static_cast<std::uint32_t>(base.size()));
    PutWord(patch, after);
    // The fields above fill 16 bytes; zeros pad the header so that the data starts at 24.
    patch.resize(24, 0);
    patch.insert(patch.end(), data.begin(), data.end());
    return patch;
}

}  // namespace Quillmar::Patch::Testing
