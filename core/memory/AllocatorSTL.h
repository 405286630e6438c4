/*
 * Routes container memory through Memory::AllocateTagged and FreeTagged and turns a null result
 * into an exception. The allocator holds no state, so instances for different value types compare
 * equal and a block from one may be released through another.
 */
#pragma once
// A standard allocator over the allocator stack, for the program's own
// containers. It throws like std::allocator does, so containers never see a
// null block.

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "core/memory/Memory.h"
#include "core/memory/MemoryStack.h"

namespace Quillmar {

template <class T>
class AllocatorSTL {
    static_assert(alignof(T) <= MemoryStack::kHeaderSize, "blocks of the stack are 16-aligned");

public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using is_always_equal = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;

    constexpr AllocatorSTL() noexcept = default;
    template <class U>
    constexpr AllocatorSTL(const AllocatorSTL<U>&) noexcept {}

    [[nodiscard]] T* allocate(std::size_t count) {
        // Dividing keeps count * sizeof(T) from wrapping round to a small size that would pass as
        // a valid request.
        if (count > static_cast<std::size_t>(MemoryStack::kMaxSize) / sizeof(T)) throw std::bad_array_new_length();
        void* block = Memory::AllocateTagged(static_cast<std::int64_t>(count * sizeof(T)), 0, __FILE__, __LINE__, "");
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<T*>(block);
    }

    // The count is not needed, as the Size layer reads the block's size from its header.
    void deallocate(T* pointer, std::size_t) noexcept { Memory::FreeTagged(pointer, 0, __FILE__, __LINE__, ""); }

    template <class U>
    friend constexpr bool operator==(const AllocatorSTL&, const AllocatorSTL<U>&) noexcept {
        return true;
    }
};

}  // namespace Quillmar
