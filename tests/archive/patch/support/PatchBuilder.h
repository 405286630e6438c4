#pragma once
// Builds patches byte by byte for the tests, in both formats, with BSDIFF40
// bodies laid out from control triples.

#include <cstdint>
#include <string>
#include <vector>

namespace Quillmar::Patch::Testing {

using Bytes = std::vector<std::uint8_t>;

struct Triple {
    std::int64_t x, y, z;
};

void PutWord(Bytes& bytes, std::uint32_t value);
// 32-bit sign-magnitude: bit 31 the sign, bits 0-30 the magnitude.
std::uint32_t SignMagnitude(std::int64_t value);

// A BSDIFF40 body; lengths of the header are taken from the blocks unless given.
Bytes Bsdiff40(const std::vector<Triple>& triples, const Bytes& diff, const Bytes& extra, std::int64_t resultSize);
// The run-length packed form of bytes (without its size word).
Bytes PackRuns(const Bytes& bytes);

Bytes PatchChunk(std::uint32_t before, std::uint32_t after);
Bytes MD5Chunk(const Bytes& base, const Bytes& result);
Bytes TransformChunk(const char* type, const Bytes& data);
Bytes Concat(const std::vector<Bytes>& parts);
// A whole new-style patch: PTCH, MD5_ and XFRM.
Bytes V2Patch(const char* type, const Bytes& data, const Bytes& base, const Bytes& result);
// A whole old-style patch with a correct CRC of the base unless one is given.
Bytes LegacyPatch(std::uint8_t flag, const Bytes& base, std::uint32_t after, const Bytes& data);

}  // namespace Quillmar::Patch::Testing
