// Whatever the input, storing it with any method list and decoding the
// stored block gives the input back.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <vector>

#include "archive/compress/Compress.h"

// Takes the first byte as a choice of methods and the rest as content, stores the content, decodes
// the result and traps unless the same bytes come back. Compress has to succeed for whatever list
// the byte gives, the empty one included, in a buffer no longer than the content itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t types[] = {System_KComp::kTypeZlib,       System_KComp::kTypeBzip2,
                                  System_KComp::kTypeLzma,       System_KComp::kTypeSparse,
                                  System_KComp::kTypeSparseZlib, System_KComp::kTypeSparseBzip2,
                                  System_KComp::kTypeImplode};
    std::vector<System_KComp::Method> methods;
    // Bits 0 to 6 pick types in table order and bit 7 goes into the second field of each: 0x82
    // gives Bzip2 alone, with 1 there.
    for (int bit = 0; bit < 7; ++bit)
        if (data[0] & (1 << bit)) methods.push_back({types[bit], static_cast<std::uint8_t>(data[0] >> 7)});
    const std::uint8_t* input = data + 1;
    const std::size_t inputLength = size - 1;

    std::vector<std::uint8_t> stored(inputLength);
    std::size_t storedLength = stored.size();
    int flag = 0;
    if (!System_KComp::Compress(stored.data(), storedLength, flag, input, inputLength, methods)) __builtin_trap();
    if (storedLength > inputLength) __builtin_trap();

    std::vector<std::uint8_t> restored(inputLength);
    std::size_t length = restored.size();
    if (!System_KComp::Decompress(restored.data(), length, stored.data(), storedLength)) __builtin_trap();
    if (length != inputLength || !std::equal(restored.begin(), restored.end(), input)) __builtin_trap();
    return 0;
}
