/*
 * Turns the type byte of a stored block into one or two codec calls and runs them, in either
 * direction. Decompress checks the lengths, copies raw blocks and passes the rest to
 * DecompressChain, which adds a scratch buffer for two steps or overlapping buffers. Compress
 * tries the methods in vectors of its own and writes the output after the last of them, so its
 * input may overlap it. The two step tables must stay mirror images.
 */
#include "archive/compress/Compress.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/error/ErrorCodes.h"
#include "core/error/ThreadErrorState.h"
#include "core/memory/AllocatorSTL.h"
#include "core/memory/Memory.h"
#include "core/string/Format.h"

namespace System_KComp {

namespace {

using Bytes = std::vector<std::uint8_t, Quillmar::AllocatorSTL<std::uint8_t>>;
using DecompressFunction = bool (*)(std::uint8_t*, std::size_t&, const std::uint8_t*, std::size_t);

constexpr std::int32_t kSizeErrorCode = 87;
constexpr std::size_t kInlineScratch = 16 * 1024;

struct DecodeChain {
    DecompressFunction steps[2] = {nullptr, nullptr};
    int count = 0;
};

bool DecodeStepsOf(std::uint8_t type, DecodeChain& chain) {
    switch (type) {
    case kTypeZlib: chain = {{ZlibDecompress, nullptr}, 1}; return true;
    case kTypeImplode: chain = {{ImplodeDecompress, nullptr}, 1}; return true;
    case kTypeBzip2: chain = {{Bzip2Decompress, nullptr}, 1}; return true;
    case kTypeLzma: chain = {{LzmaDecompress, nullptr}, 1}; return true;
    case kTypeSparse: chain = {{SparseDecompress, nullptr}, 1}; return true;
    // Encoding ran sparse first and zlib last, so zlib is undone first and its result is fed to
    // the sparse decoder.
    case kTypeSparseZlib: chain = {{ZlibDecompress, SparseDecompress}, 2}; return true;
    case kTypeSparseBzip2: chain = {{Bzip2Decompress, SparseDecompress}, 2}; return true;
    default: return false;
    }
}

struct EncodeChain {
    CompressFunction steps[2] = {nullptr, nullptr};
    int count = 0;
};

bool EncodeStepsOf(std::uint8_t type, EncodeChain& chain) {
    switch (type) {
    case kTypeZlib: chain = {{ZlibCompress, nullptr}, 1}; return true;
    case kTypeImplode: chain = {{ImplodeCompress, nullptr}, 1}; return true;
    case kTypeBzip2: chain = {{Bzip2Compress, nullptr}, 1}; return true;
    case kTypeLzma: chain = {{LzmaCompress, nullptr}, 1}; return true;
    case kTypeSparse: chain = {{SparseCompress, nullptr}, 1}; return true;
    case kTypeSparseZlib: chain = {{SparseCompress, ZlibCompress}, 2}; return true;
    case kTypeSparseBzip2: chain = {{SparseCompress, Bzip2Compress}, 2}; return true;
    default: return false;
    }
}

// Ranges are half-open, so touching buffers do not overlap: 50 bytes at 100 and a block at 150
// give 150 < 150, false. The addresses are compared as integers because ordering pointers into
// different arrays is unspecified.
bool Overlap(const std::uint8_t* a, std::size_t aLength, const std::uint8_t* b, std::size_t bLength) {
    const auto x = reinterpret_cast<std::uintptr_t>(a);
    const auto y = reinterpret_cast<std::uintptr_t>(b);
    return x < y + bLength && y < x + aLength;
}

void PushUnknownType(const char* function, std::uint8_t type) {
    char text[128];
    Quillmar::String::Format(text, sizeof text, "%s - Unrecognized Compression Type", function);
    Quillmar::Error::Push(type, text, Quillmar::Error::kSourceArchive);
}

// The other side of the decoding ping-pong: 16 KiB on the stack, or a block
// of the capacity from the allocator stack when that is larger.
class Scratch {
public:
    std::uint8_t* Get(std::size_t size) {
        if (size <= inline_.size()) return inline_.data();
        heap_.reset(static_cast<std::uint8_t*>(Quillmar::Memory::Allocate(static_cast<std::int64_t>(size))));
        return heap_.get();
    }

private:
    struct Release {
        void operator()(std::uint8_t* block) const { Quillmar::Memory::Free(block); }
    };
    std::array<std::uint8_t, kInlineScratch> inline_;
    std::unique_ptr<std::uint8_t, Release> heap_;
};

bool DecompressChain(const DecodeChain& chain, std::uint8_t* output, std::size_t& length, const std::uint8_t* input,
                     std::size_t inputLength) {
    // The caller's length is written back just at the two successful ends, so a failure leaves it
    // unchanged.
    const std::size_t capacity = length;
    const bool overlapping = Overlap(output, capacity, input, inputLength);
    if (chain.count == 1 && !overlapping) {
        std::size_t produced = capacity;
        if (!chain.steps[0](output, produced, input, inputLength)) return false;
        length = produced;
        return true;
    }

    Scratch scratch;
    std::uint8_t* other = scratch.Get(capacity);
    if (other == nullptr) return false;
    // The middle result is held to the real block length too. That is enough for what Compress
    // writes, since it keeps a step just when its output is shorter than its source.
    std::size_t produced = capacity;
    if (!chain.steps[0](other, produced, input, inputLength)) return false;
    // A single step gets here because its buffers overlap; it decoded aside and is copied back now
    // that the input has been read.
    if (chain.count == 1) {
        std::memcpy(output, other, produced);
    } else {
        // The first step's input is no longer needed, so the last step may land
        // in the output even when the output overlapped it.
        const std::size_t middle = produced;
        produced = capacity;
        if (!chain.steps[1](output, produced, other, middle)) return false;
    }
    length = produced;
    return true;
}

}  // namespace

bool Decompress(std::uint8_t* output, std::size_t& length, const std::uint8_t* input, std::size_t inputLength) {
    const std::size_t capacity = length;
    // For a capacity of 4096, 5000 stored bytes are a size error, 4096 are raw, and 1000 are a
    // type byte and 999 bytes of codec data.
    if (capacity < inputLength || inputLength == 0) {
        char text[160];
        Quillmar::String::Format(text, sizeof text, "%s - size error %u %u %u", "System_KComp::Decompress",
                                 static_cast<unsigned>(capacity), static_cast<unsigned>(inputLength),
                                 inputLength > 0 ? static_cast<unsigned>(input[0]) : 0u);
        Quillmar::Error::Push(kSizeErrorCode, text, Quillmar::Error::kSourceArchive);
        return false;
    }
    if (inputLength == capacity) {
        if (output != input) std::memmove(output, input, inputLength);
        return true;
    }
    DecodeChain chain;
    if (!DecodeStepsOf(input[0], chain)) {
        PushUnknownType("System_KComp::Decompress", input[0]);
        return false;
    }
    return DecompressChain(chain, output, length, input + 1, inputLength - 1);
}

bool Compress(std::uint8_t* output, std::size_t& length, int& outFlag, const std::uint8_t* input,
              std::size_t inputLength, std::span<const Method> methods) {
    const std::size_t capacity = length;
    try {
        Bytes best;
        std::uint8_t bestType = 0;
        // Raw storage is the result to beat; a bestType of 0 stands for it, as no codec type has
        // that value.
        std::size_t bestLength = inputLength;
        for (const Method& method : methods) {
            EncodeChain chain;
            if (!EncodeStepsOf(method.type, chain)) {
                PushUnknownType("System_KComp::Compress", method.type);
                return false;
            }
            Bytes current;
            const std::uint8_t* source = input;
            std::size_t sourceLength = inputLength;
            // An empty or one-byte input stays raw, which also keeps sourceLength - 1 below from
            // wrapping or leaving a codec no room.
            bool gained = sourceLength > 1;
            for (int step = 0; gained && step < chain.count; ++step) {
                Bytes stepOutput(sourceLength - 1);
                std::size_t produced = stepOutput.size();
                // For 100 bytes a step gets room for 99 and must produce at most 98; with the type
                // byte that makes 99, one less than raw. If a second step gains nothing the whole
                // method is dropped, because its type byte would promise a step that was not
                // applied.
                gained = chain.steps[step](stepOutput.data(), produced, source, sourceLength, method.level) &&
                         produced < sourceLength - 1;
                if (!gained) break;
                stepOutput.resize(produced);
                current = std::move(stepOutput);
                // The move above released the block source pointed into after a first step, so
                // source is set anew.
                source = current.data();
                sourceLength = current.size();
            }
            if (gained && sourceLength + 1 < bestLength) {
                best = std::move(current);
                bestType = method.type;
                bestLength = sourceLength + 1;
            }
        }

        // Checked before the first write, so output, length and flag are untouched when the result
        // does not fit.
        if (bestLength > capacity) return false;
        if (bestType == 0) {
            if (output != input) std::memmove(output, input, inputLength);
            outFlag = 1;
        } else {
            output[0] = bestType;
            std::memcpy(output + 1, best.data(), best.size());
            outFlag = (bestType == kTypeZlib || bestType == kTypeBzip2 || bestType == kTypeLzma) ? 0 : 1;
        }
        length = bestLength;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Reports no gain, so a method list may name this type without being rejected as unknown, yet the
// entry cannot win.
bool ImplodeCompress(std::uint8_t*, std::size_t&, const std::uint8_t*, std::size_t, int) { return false; }

}  // namespace System_KComp
