// Every decoder over arbitrary stored blocks: through the dispatcher (type
// byte first) and each codec directly, with the capacity taken from the
// input. Output is written into a buffer exactly as large as the capacity,
// so any write past it is caught.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "archive/compress/Compress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t capacity = (std::size_t{data[0]} << 8 | data[1]) + 1;
    const std::uint8_t* block = data + 2;
    const std::size_t blockLength = size - 2;

    std::vector<std::uint8_t> output(capacity);
    std::size_t length = capacity;
    if (System_KComp::Decompress(output.data(), length, block, blockLength) && length > capacity) __builtin_trap();

    using Decoder = bool (*)(std::uint8_t*, std::size_t&, const std::uint8_t*, std::size_t);
    const Decoder decoders[] = {System_KComp::ZlibDecompress, System_KComp::Bzip2Decompress,
                                System_KComp::LzmaDecompress, System_KComp::SparseDecompress,
                                System_KComp::ImplodeDecompress};
    const Decoder decoder = decoders[block[0] % (sizeof decoders / sizeof decoders[0])];
    std::vector<std::uint8_t> input(block + 1, block + blockLength);
    length = capacity;
    if (decoder(output.data(), length, input.data(), input.size()) && length > capacity) __builtin_trap();

    // In place, with the stored bytes at the end of the output as a sector read leaves them.
    if (blockLength <= capacity) {
        std::memcpy(output.data() + capacity - blockLength, block, blockLength);
        length = capacity;
        System_KComp::Decompress(output.data(), length, output.data() + capacity - blockLength, blockLength);
    }
    return 0;
}
