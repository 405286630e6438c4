#pragma once
// The presence bits of a storage file: bit i is bit (i mod 8) of byte i / 8,
// least significant first. The bytes may be memory shared with other
// processes, so bits change only through atomic byte operations.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace Quillmar::Storage {

class Bitfield {
public:
    // Called once when the bitfield is destroyed, with the owner of the data.
    using ReleaseFunction = void (*)(void* owner);

    // The largest bit count a bitfield holds (its byte count stays an i32).
    static constexpr std::uint64_t kMaxBits = 0x7FFFFFF8;

    static constexpr std::int32_t ByteCountOf(std::int32_t bits) { return (bits + 7) / 8; }

    // data holds at least ByteCountOf(bitCount) bytes and stays valid until
    // release(owner) runs. A null release leaves the data to the caller.
    Bitfield(std::uint8_t* data, std::int32_t bitCount, void* owner, ReleaseFunction release);
    ~Bitfield();
    Bitfield(const Bitfield&) = delete;
    Bitfield& operator=(const Bitfield&) = delete;

    std::int32_t BitCount() const { return bitCount_; }
    std::int32_t ByteCount() const { return byteCount_; }
    std::uint8_t* Data() const { return data_; }
    std::span<std::uint8_t> Bytes() const { return {data_, static_cast<std::size_t>(byteCount_)}; }

    // Indices outside the bitfield are ignored (Test answers false).
    void Set(std::int64_t index);
    void Clear(std::int64_t index);
    bool Test(std::int64_t index) const;

    // Whether the first count bits (at most all of them) are set.
    bool AllSet(std::int64_t count) const;
    // Set bits among the bit count; bits past it in the last byte are not counted.
    std::uint64_t CountSet() const;

    // The bytes that hold blocks first to last: byte first / 8 to last / 8.
    struct BlockBytes {
        std::span<std::uint8_t> bytes;
        std::int32_t offset = 0;  // of bytes.data() within the bitfield
    };
    // Empty unless 0 <= first <= last < bit count.
    BlockBytes BytesOfBlocks(std::int64_t first, std::int64_t last) const;

private:
    std::uint8_t* data_;
    std::int32_t bitCount_;
    std::int32_t byteCount_;
    void* owner_;
    ReleaseFunction release_;
};

using BitfieldPtr = std::unique_ptr<Bitfield>;

// A zeroed bitfield of bits bits in memory from the allocator stack; null
// when bits is above kMaxBits or memory runs out.
BitfieldPtr CreateHeapBitfield(std::uint64_t bits);

}  // namespace Quillmar::Storage
