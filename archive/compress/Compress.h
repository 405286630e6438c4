#pragma once
// Compression of stored archive blocks: tables, sectors and checksum tables.
// A block stored shorter than its real length begins with one type byte that
// names a codec or a chain of two; a block as long as its real length is raw
// and has no type byte.
//
// Every codec function has the shape (output, in/out length, input, input
// length): on entry the length is the output capacity, on success the length
// produced. Decoders never write past the capacity. Codec working memory comes
// from the calling thread's codec arena.

#include <cstddef>
#include <cstdint>
#include <span>

namespace System_KComp {

inline constexpr std::uint8_t kTypeZlib = 0x02;
inline constexpr std::uint8_t kTypeImplode = 0x08;  // decode only
inline constexpr std::uint8_t kTypeBzip2 = 0x10;
inline constexpr std::uint8_t kTypeLzma = 0x12;
inline constexpr std::uint8_t kTypeSparse = 0x20;
inline constexpr std::uint8_t kTypeSparseZlib = 0x22;   // sparse, then zlib
inline constexpr std::uint8_t kTypeSparseBzip2 = 0x30;  // sparse, then bzip2

// One entry of a compression method list. Level 1 asks zlib for its best
// compression, 2 for its fastest; other values keep each codec's default.
struct Method {
    std::uint8_t type = kTypeZlib;
    std::uint8_t level = 0;
};

using CompressFunction = bool (*)(std::uint8_t* output, std::size_t& length, const std::uint8_t* input,
                                  std::size_t inputLength, int level);
struct KCompCodec {
    std::uint32_t type;
    CompressFunction compress;
};

// Decodes a stored block into at most `length` bytes (the real length). An
// input as long as the capacity is raw and copied. Input and output may
// overlap. On failure false, with the length unchanged and the output undefined.
bool Decompress(std::uint8_t* output, std::size_t& length, const std::uint8_t* input, std::size_t inputLength);

// Stores a block as the smallest result of the methods, or raw when none
// saves at least two bytes. `length` is the output capacity on entry and the
// stored length on return; `outFlag` is 0 when zlib, bzip2 or LZMA won, else 1.
// Input and output may overlap.
bool Compress(std::uint8_t* output, std::size_t& length, int& outFlag, const std::uint8_t* input,
              std::size_t inputLength, std::span<const Method> methods);

// The codecs. A compressor that cannot save anything returns false or a
// length not below its capacity.
bool ZlibCompress(std::uint8_t* output, std::size_t& length, const std::uint8_t* input, std::size_t inputLength,
                  int level);
bool ZlibDecompress(std::uint8_t* output, std::size_t& length, const std::uint8_t* input, std::size_t inputLength);
bool Bzip2Compress(std::uint8_t* output, std::size_t& length, const std::uint8_t* input, std::size_t inputLength,
                   int level);
bool Bzip2Decompress(std::uint8_t* output, std::size_t& length, const std::uint8_t* input, std::size_t inputLength);
bool ImplodeCompress(std::uint8_t* output, std::size_t& length, const std::uint8_t* input, std::size_t inputLength,
                     int level);
bool ImplodeDecompress(std::uint8_t* output, std::size_t& length, const std::uint8_t* input, std::size_t inputLength);
bool SparseCompress(std::uint8_t* output, std::size_t& length, const std::uint8_t* input, std::size_t inputLength,
                    int level);
bool SparseDecompress(std::uint8_t* output, std::size_t& length, const std::uint8_t* input, std::size_t inputLength);
bool LzmaCompress(std::uint8_t* output, std::size_t& length, const std::uint8_t* input, std::size_t inputLength,
                  int level);
bool LzmaDecompress(std::uint8_t* output, std::size_t& length, const std::uint8_t* input, std::size_t inputLength);

}  // namespace System_KComp
