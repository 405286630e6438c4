// The sparse codec: the output size as 4 big-endian bytes, then runs. A
// control byte b with bit 0x80 set is followed by (b & 0x7F) + 1 literal
// bytes; otherwise it stands for (b & 0x7F) + 3 zero bytes. Runs are cut to
// the bytes still missing, so the last one may promise more than remains.

#include <algorithm>
#include <cstring>

#include "archive/compress/Compress.h"

namespace System_KComp {

namespace {

// Appends to the output while staying below its capacity; once a write would
// reach the capacity the encoder has lost and gives up.
class SparseWriter {
public:
    SparseWriter(std::uint8_t* output, std::size_t capacity) : output_(output), capacity_(capacity) {}

    bool Put(std::uint8_t byte) { return Put(&byte, 1); }
    bool Put(const std::uint8_t* bytes, std::size_t count) {
        if (used_ + count >= capacity_) return false;
        std::memcpy(output_ + used_, bytes, count);
        used_ += count;
        return true;
    }
    bool Literals(const std::uint8_t* bytes, std::size_t count) {
        while (count >= 130) {
            if (!Put(0xFF) || !Put(bytes, 128)) return false;
            bytes += 128;
            count -= 128;
        }
        if (count == 129) {
            if (!Put(0x80) || !Put(bytes, 1)) return false;
            ++bytes;
            --count;
        }
        if (count == 0) return true;
        return Put(static_cast<std::uint8_t>((count - 1) | 0x80)) && Put(bytes, count);
    }
    // Emits the zeros it can and returns how many stay (fewer than 3).
    bool Zeros(std::size_t& count) {
        while (count > 133) {
            if (!Put(0x7F)) return false;
            count -= 130;
        }
        if (count > 130) {
            if (!Put(0x00)) return false;
            count -= 3;
        }
        if (count >= 3) {
            if (!Put(static_cast<std::uint8_t>(count - 3))) return false;
            count = 0;
        }
        return true;
    }
    std::size_t used() const { return used_; }

private:
    std::uint8_t* output_;
    std::size_t capacity_;
    std::size_t used_ = 0;
};

}  // namespace

bool SparseCompress(std::uint8_t* output, std::size_t& length, const std::uint8_t* input, std::size_t inputLength,
                    int) {
    if (inputLength > UINT32_MAX) return false;
    SparseWriter writer(output, length);
    const std::uint8_t size[4] = {static_cast<std::uint8_t>(inputLength >> 24),
                                  static_cast<std::uint8_t>(inputLength >> 16),
                                  static_cast<std::uint8_t>(inputLength >> 8), static_cast<std::uint8_t>(inputLength)};
    if (!writer.Put(size, 4)) return true;

    std::size_t position = 0;
    while (inputLength - position > 3) {
        // Find the next run of three or more zeros; the bytes before it are literals.
        std::size_t runStart = position;
        std::size_t runLength = 0;
        for (std::size_t scan = position; scan < inputLength; ++scan) {
            if (input[scan] != 0) {
                runLength = 0;
                continue;
            }
            if (runLength++ == 0) runStart = scan;
            if (runLength >= 3) break;
        }
        if (runLength < 3) {
            runStart = inputLength;
            runLength = 0;
        } else {
            while (runStart + runLength < inputLength && input[runStart + runLength] == 0) ++runLength;
        }
        if (!writer.Literals(input + position, runStart - position)) return true;
        std::size_t zeros = runLength;
        if (!writer.Zeros(zeros)) return true;
        position = runStart + runLength - zeros;
        if (runLength == 0) break;
    }

    const std::size_t rest = inputLength - position;
    if (rest > 0) {
        const bool allZero = std::all_of(input + position, input + inputLength, [](std::uint8_t b) { return b == 0; });
        if (allZero ? !writer.Put(0x7F) : (!writer.Put(0xFF) || !writer.Put(input + position, rest))) return true;
    }
    length = writer.used();
    return true;
}

bool SparseDecompress(std::uint8_t* output, std::size_t& length, const std::uint8_t* input, std::size_t inputLength) {
    if (inputLength < 5) return false;
    const std::size_t size = (std::size_t{input[0]} << 24) | (std::size_t{input[1]} << 16) |
                             (std::size_t{input[2]} << 8) | std::size_t{input[3]};
    if (size > length) return false;

    std::size_t produced = 0;
    std::size_t position = 4;
    while (position < inputLength && produced < size) {
        const std::uint8_t control = input[position++];
        if (control & 0x80) {
            // A run cut at the stated size only needs the bytes it keeps.
            const std::size_t take = std::min<std::size_t>((control & 0x7F) + 1u, size - produced);
            if (take > inputLength - position) return false;
            std::memcpy(output + produced, input + position, take);
            position += take;
            produced += take;
        } else {
            const std::size_t take = std::min<std::size_t>((control & 0x7F) + 3u, size - produced);
            std::memset(output + produced, 0, take);
            produced += take;
        }
    }
    length = size;
    return true;
}

}  // namespace System_KComp
