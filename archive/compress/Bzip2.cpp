#include <bzlib.h>

#include <climits>

#include "archive/compress/Compress.h"

namespace System_KComp {

// The buffer-to-buffer calls allocate through the C runtime: the bzip2
// library offers no allocation hooks on this path.

bool Bzip2Compress(std::uint8_t* output, std::size_t& length, const std::uint8_t* input, std::size_t inputLength, int) {
    if (inputLength > UINT_MAX || length > UINT_MAX) return false;
    unsigned int produced = static_cast<unsigned int>(length);
    const int result = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(output), &produced,
                                                const_cast<char*>(reinterpret_cast<const char*>(input)),
                                                static_cast<unsigned int>(inputLength), 9, 0, 0);
    // A full output or any other failure counts as no gain.
    length = result == BZ_OK ? produced : inputLength;
    return true;
}

bool Bzip2Decompress(std::uint8_t* output, std::size_t& length, const std::uint8_t* input, std::size_t inputLength) {
    if (inputLength > UINT_MAX || length > UINT_MAX) return false;
    unsigned int produced = static_cast<unsigned int>(length);
    const int result = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(output), &produced,
                                                  const_cast<char*>(reinterpret_cast<const char*>(input)),
                                                  static_cast<unsigned int>(inputLength), 0, 0);
    if (result != BZ_OK) return false;
    length = produced;
    return true;
}

}  // namespace System_KComp
