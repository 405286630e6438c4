#pragma once
// An array that keeps up to InlineCapacity elements inside the object and
// moves to the heap (through the allocator stack) only above that.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "core/memory/Memory.h"

namespace Quillmar {

template <typename T, std::size_t InlineCapacity>
class InlineBuffer {
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved as bytes");

public:
    InlineBuffer() = default;
    // Sets up with count elements; Count() stays 0 when the heap array
    // cannot be allocated.
    explicit InlineBuffer(std::size_t count) { Resize(count); }
    ~InlineBuffer() { ReleaseHeap(); }

    InlineBuffer(const InlineBuffer&) = delete;
    InlineBuffer& operator=(const InlineBuffer&) = delete;

    // Makes room for count elements, keeping the first min(old, count).
    // Elements beyond the old count are unspecified. Returns false, changing
    // nothing, when the heap array cannot be allocated.
    bool Resize(std::size_t count) {
        if (count <= InlineCapacity) {
            if (!IsInline()) {
                if (count > 0) std::memcpy(InlineData(), data_, count * sizeof(T));
                ReleaseHeap();
                data_ = InlineData();
            }
            count_ = count;
            return true;
        }
        if (count == count_) return true;
        if (count > static_cast<std::size_t>(INT64_MAX) / sizeof(T)) return false;
        auto* heap = static_cast<T*>(Memory::Allocate(static_cast<std::int64_t>(count * sizeof(T))));
        if (heap == nullptr) return false;
        const std::size_t kept = count < count_ ? count : count_;
        if (kept > 0) std::memcpy(heap, data_, kept * sizeof(T));
        ReleaseHeap();
        data_ = heap;
        count_ = count;
        return true;
    }

    T* Data() { return data_; }
    const T* Data() const { return data_; }
    std::size_t Count() const { return count_; }
    // True while the elements live inside the object (always true for an
    // empty heap-only buffer, which holds no heap array).
    bool IsInline() const { return data_ == InlineData(); }

    T& operator[](std::size_t index) { return data_[index]; }
    const T& operator[](std::size_t index) const { return data_[index]; }
    std::span<T> Span() { return {data_, count_}; }
    std::span<const T> Span() const { return {data_, count_}; }

    static constexpr std::size_t kInlineCapacity = InlineCapacity;

private:
    T* InlineData() {
        if constexpr (InlineCapacity > 0) return storage_;
        return nullptr;
    }
    const T* InlineData() const {
        if constexpr (InlineCapacity > 0) return storage_;
        return nullptr;
    }
    void ReleaseHeap() {
        if (!IsInline()) Memory::Free(data_);
    }

    std::size_t count_ = 0;
    T* data_ = InlineData();
    T storage_[InlineCapacity > 0 ? InlineCapacity : 1];
};

// The variants the program uses.
using ByteBuffer256 = InlineBuffer<char, 256>;
using ByteBuffer260 = InlineBuffer<char, 260>;
using ByteBuffer1024 = InlineBuffer<char, 1024>;
using ByteBuffer2048 = InlineBuffer<char, 2048>;
using ByteBuffer4096 = InlineBuffer<char, 4096>;
using ByteBuffer16384 = InlineBuffer<char, 16384>;
using ByteBuffer20479 = InlineBuffer<char, 0x4FFF>;
// Short lists of 16-byte records.
template <typename Record>
using RecordBuffer = InlineBuffer<Record, 1>;
// Arrays that always live on the heap (none allocated for a count of 0).
template <typename T>
using HeapBuffer = InlineBuffer<T, 0>;

}  // namespace Quillmar
