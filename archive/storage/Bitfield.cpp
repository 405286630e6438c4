/*
 * Keeps one bit per block in a byte array that may be shared, and answers range and count
 * questions about it. Single-bit changes are atomic on the byte, while the queries read piece by
 * piece and so give no snapshot of a bitfield that is changing. The release function passed at
 * construction decides how the memory is given back.
 */
#include "archive/storage/Bitfield.h"

#include "core/memory/Memory.h"

#include <bit>
#include <cstring>
#include <new>

namespace Quillmar::Storage {
namespace {

std::uint8_t MaskOf(std::int64_t index) { return static_cast<std::uint8_t>(1u << (index % 8)); }

std::uint8_t LoadByte(const std::uint8_t* byte) { return __atomic_load_n(byte, __ATOMIC_RELAXED); }

// Mask of the bits of the last byte that lie within count bits.
std::uint8_t TailMask(std::int64_t count) { return static_cast<std::uint8_t>((1u << (count % 8)) - 1); }

void FreeHeapData(void* owner) { Memory::Free(owner); }

}  // namespace

// bitCount_ is declared before byteCount_ and thus initialised first, so the byte count comes from
// the clamped value.
Bitfield::Bitfield(std::uint8_t* data, std::int32_t bitCount, void* owner, ReleaseFunction release)
    : data_(data),
      bitCount_(bitCount < 0 ? 0 : bitCount),
      byteCount_(ByteCountOf(bitCount_)),
      owner_(owner),
      release_(release) {}

Bitfield::~Bitfield() {
    if (release_ != nullptr) release_(owner_);
}

void Bitfield::Set(std::int64_t index) {
    if (index < 0 || index >= bitCount_) return;
    // Eight blocks share a byte, so a plain read and write back could lose a neighbour's bit set
    // at the same moment. Index 10 sets mask 0x04 in byte 1.
    __atomic_fetch_or(&data_[index / 8], MaskOf(index), __ATOMIC_SEQ_CST);
}

void Bitfield::Clear(std::int64_t index) {
    if (index < 0 || index >= bitCount_) return;
    __atomic_fetch_and(&data_[index / 8], static_cast<std::uint8_t>(~MaskOf(index)), __ATOMIC_SEQ_CST);
}

bool Bitfield::Test(std::int64_t index) const {
    if (index < 0 || index >= bitCount_) return false;
    return (LoadByte(&data_[index / 8]) & MaskOf(index)) != 0;
}

bool Bitfield::AllSet(std::int64_t count) const {
    if (count > bitCount_) count = bitCount_;
    if (count <= 0) return true;
    const std::int64_t wholeBytes = count / 8;
    std::int64_t byte = 0;
    for (; byte + 8 <= wholeBytes; byte += 8) {
        // memcpy allows any alignment of data_, and the all-ones comparison does not depend on
        // byte order.
        std::uint64_t word;
        std::memcpy(&word, data_ + byte, sizeof word);
        if (word != ~std::uint64_t{0}) return false;
    }
    for (; byte < wholeBytes; ++byte)
        if (LoadByte(&data_[byte]) != 0xFF) return false;
    const std::uint8_t mask = TailMask(count);
    // For a count of 13, one whole byte is followed by mask 0x1F. A zero mask must end the test
    // here, because the byte at wholeBytes may then lie past the data.
    return mask == 0 || (LoadByte(&data_[wholeBytes]) & mask) == mask;
}

std::uint64_t Bitfield::CountSet() const {
    std::uint64_t count = 0;
    const std::int32_t wholeBytes = bitCount_ / 8;
    for (std::int32_t byte = 0; byte < wholeBytes; ++byte) count += std::popcount(LoadByte(&data_[byte]));
    if (const std::uint8_t mask = TailMask(bitCount_); mask != 0)
        count += std::popcount(static_cast<std::uint8_t>(LoadByte(&data_[wholeBytes]) & mask));
    return count;
}

Bitfield::BlockBytes Bitfield::BytesOfBlocks(std::int64_t first, std::int64_t last) const {
    if (first < 0 || first > last || last >= bitCount_) return {};
    const auto offset = static_cast<std::int32_t>(first / 8);
    // Blocks 6 to 17 lie in bytes 0 to 2, so the count is 2 - 0 + 1 = 3.
    const auto count = static_cast<std::size_t>(last / 8 - first / 8 + 1);
    return {{data_ + offset, count}, offset};
}

BitfieldPtr CreateHeapBitfield(std::uint64_t bits) {
    // The limit also keeps ByteCountOf from overflowing: 0x7FFFFFF8 + 7 is exactly the largest
    // 32-bit signed value.
    if (bits > Bitfield::kMaxBits) return nullptr;
    const auto bitCount = static_cast<std::int32_t>(bits);
    // One byte at least, so that a bitfield of no bits still has data.
    const std::int32_t bytes = Bitfield::ByteCountOf(bitCount);
    void* data = Memory::AllocateFlags(bytes > 0 ? bytes : 1, Memory::kZeroFill);
    if (data == nullptr) return nullptr;
    BitfieldPtr bitfield(new (std::nothrow) Bitfield(static_cast<std::uint8_t*>(data), bitCount, data, FreeHeapData));
    // With no Bitfield built, no destructor will run the release function, so the data is freed
    // here.
    if (bitfield == nullptr) Memory::Free(data);
    return bitfield;
}

}  // namespace Quillmar::Storage
