// The LZMA framing: a 0 byte, the encoder's 5 property bytes and the
// uncompressed size as 8 little-endian bytes, then the raw LZMA stream with
// no end mark. The decoder takes the output capacity as the real size.

extern "C" {
#include <lzma/LzmaDec.h>
#include <lzma/LzmaEnc.h>
}

#include <cstring>

#include "archive/compress/ArenaScope.h"
#include "archive/compress/Compress.h"

namespace System_KComp {

namespace {

constexpr std::size_t kHeaderSize = 14;
constexpr std::size_t kPropertySize = LZMA_PROPS_SIZE;
constexpr std::uint32_t kMaxDictionary = 64u << 20;

// The SDK's hooks take no arena, so both go to the calling thread's.
ISzAlloc arenaAllocator{Quillmar::AllocatorStacks::LzmaAlloc, Quillmar::AllocatorStacks::LzmaFree};

std::uint32_t DictionaryFor(std::size_t inputLength) {
    std::uint32_t size = 1;
    while (size <= inputLength && size < kMaxDictionary) size <<= 1;
    return size;
}

}  // namespace

bool LzmaCompress(std::uint8_t* output, std::size_t& length, const std::uint8_t* input, std::size_t inputLength, int) {
    if (length <= kHeaderSize) return false;
    Detail::ArenaScope scope;
    CLzmaEncProps properties;
    LzmaEncProps_Init(&properties);
    properties.algo = 1;
    properties.dictSize = DictionaryFor(inputLength);
    properties.fb = 64;

    SizeT streamLength = length - kHeaderSize;
    SizeT propertyLength = kPropertySize;
    output[0] = 0;
    const SRes result = LzmaEncode(output + kHeaderSize, &streamLength, input, inputLength, &properties, output + 1,
                                   &propertyLength, 0, nullptr, &arenaAllocator, &arenaAllocator);
    if (result != SZ_OK || propertyLength != kPropertySize) return false;
    std::uint64_t size = inputLength;
    for (int i = 0; i < 8; ++i) output[6 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    length = kHeaderSize + streamLength;
    return true;
}

bool LzmaDecompress(std::uint8_t* output, std::size_t& length, const std::uint8_t* input, std::size_t inputLength) {
    if (inputLength < kHeaderSize || input[0] != 0) return false;
    CLzmaProps properties;
    if (LzmaProps_Decode(&properties, input + 1, kPropertySize) != SZ_OK) return false;
    Detail::ArenaScope scope;
    SizeT produced = length;
    SizeT consumed = inputLength - kHeaderSize;
    ELzmaStatus status;
    const SRes result = LzmaDecode(output, &produced, input + kHeaderSize, &consumed, input + 1, kPropertySize,
                                   LZMA_FINISH_ANY, &status, &arenaAllocator);
    if (result != SZ_OK) return false;
    length = produced;
    return true;
}

}  // namespace System_KComp
