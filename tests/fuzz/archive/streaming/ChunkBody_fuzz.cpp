// The body of a chunk file as a content server sends it: blocks each
// followed by its digest text. The first two bytes give the block size and
// the count; the rest is the body.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/streaming/Transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint32_t blockSize = 1 + data[0] % 64;
    const std::uint64_t blocks = 1 + data[1] % 8;
    const std::uint64_t last = 1 + data[2] % blockSize;
    const std::string_view body(reinterpret_cast<const char*>(data + 3), size - 3);
    std::string unpacked;
    if (Quillmar::Streaming::Transport::UnpackBlocks(body, blockSize, blocks, last, unpacked) &&
        unpacked.size() != (blocks - 1) * blockSize + last)
        __builtin_trap();
    return 0;
}
