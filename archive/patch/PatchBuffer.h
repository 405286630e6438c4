#pragma once
// The bytes of one patch: a block in memory, and a stream that could supply
// the part not read yet. Every access is checked against the total size.

#include <cstddef>
#include <cstdint>

namespace Quillmar::Patch {

// Source of patch bytes not yet in memory.
class IStream {
public:
    virtual ~IStream() = default;
    virtual std::uint32_t Size() const = 0;
    virtual bool Read(std::uint32_t offset, void* destination, std::uint32_t length) = 0;
};

// The stream of a patch that is wholly in memory: size 0, every read fails.
IStream& NullStream();

class PatchBuffer {
public:
    // A buffer over a block whose bytes are all available; it does not own them.
    static PatchBuffer OverMemory(const void* data, std::uint32_t size);

    std::uint32_t TotalSize() const { return totalSize_; }
    // Makes [offset, offset + length) available; false when it lies past the
    // total size or the stream cannot supply it.
    bool Ensure(std::uint64_t offset, std::uint64_t length);
    // The bytes at offset, or null when they are not all there.
    const std::uint8_t* Get(std::uint64_t offset, std::uint64_t length);
    bool ReadAt(std::uint64_t offset, void* destination, std::uint64_t length);

private:
    std::uint32_t available_ = 0;
    const std::uint8_t* data_ = nullptr;
    std::uint32_t totalSize_ = 0;
    IStream* stream_ = nullptr;
};

}  // namespace Quillmar::Patch
