/*
 * Gives bounds-checked access to a patch block that the caller owns. Reads go through Ensure, so a
 * range that does not fit yields null or false and nothing is copied. Get returns a pointer into
 * the caller's block, valid as long as that block is.
 */
#include "archive/patch/PatchBuffer.h"

#include <cstring>

namespace Quillmar::Patch {

namespace {

class EmptyStream final : public IStream {
public:
    std::uint32_t Size() const override { return 0; }
    bool Read(std::uint32_t, void*, std::uint32_t) override { return false; }
};

}  // namespace

IStream& NullStream() {
    static EmptyStream stream;
    return stream;
}

PatchBuffer PatchBuffer::OverMemory(const void* data, std::uint32_t size) {
    PatchBuffer buffer;
    buffer.available_ = size;
    buffer.data_ = static_cast<const std::uint8_t*>(data);
    buffer.totalSize_ = size;
    buffer.stream_ = &NullStream();
    return buffer;
}

bool PatchBuffer::Ensure(std::uint64_t offset, std::uint64_t length) {
    // Compares by subtraction, as offset + length could wrap in 64 bits. With a total of 100,
    // offset 90 leaves room for a length of 10 but not 11.
    if (offset > totalSize_ || length > totalSize_ - offset) return false;
    // Every patch of this program is wholly in memory; its null stream has no
    // further bytes to supply.
    return offset + length <= available_;
}

const std::uint8_t* PatchBuffer::Get(std::uint64_t offset, std::uint64_t length) {
    return Ensure(offset, length) ? data_ + offset : nullptr;
}

bool PatchBuffer::ReadAt(std::uint64_t offset, void* destination, std::uint64_t length) {
    const std::uint8_t* bytes = Get(offset, length);
    if (bytes == nullptr) return false;
    std::memcpy(destination, bytes, length);
    return true;
}

}  // namespace Quillmar::Patch
