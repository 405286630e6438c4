#pragma once
// The request that travels down the allocator stack, and the layer types of
// that stack.

#include <cstddef>
#include <cstdint>

#include "core/stack/LayerStack.h"

namespace Quillmar {

// Operations, in the order of their slots in a layer.
enum class AllocOp : std::uint32_t { Allocate, GetSize, Free, Reallocate, Shutdown };
inline constexpr std::size_t kAllocOpCount = 5;
static_assert(static_cast<std::size_t>(AllocOp::Shutdown) + 1 == kAllocOpCount);

struct AllocRequest {
    AllocOp op = AllocOp::Allocate;
    std::int64_t size = 0;       // requested size; the result of GetSize (-1 unknown)
    void* pointer = nullptr;     // result of Allocate/Reallocate; input of the others
    std::uint32_t flags = 0;     // Memory::kZeroFill, Memory::kDebugPatterns; others passed on
    const char* file = "";       // caller's source file, for diagnostics
    int line = 0;                // caller's source line
    const char* tag = "";        // caller's free text tag
    std::int64_t oldSize = 0;    // Free/Reallocate: size before the operation, -1 unknown
    void* oldPointer = nullptr;  // Reallocate: the previous address seen by the layer above
};

using AllocatorLayer = Stack::LayerRecord<AllocRequest, kAllocOpCount>;
using AllocatorTemplate = Stack::LayerTemplate<AllocRequest, kAllocOpCount>;

// Builds a template from a struct of static functions named after the
// operations; an operation the struct lacks is inherited from below.
template <class Impl>
consteval AllocatorTemplate MakeAllocatorTemplate() {
    AllocatorTemplate result;
    auto slot = [&result](AllocOp op) -> auto& { return result.slots[static_cast<std::size_t>(op)]; };
    if constexpr (requires { &Impl::Allocate; }) slot(AllocOp::Allocate) = &Impl::Allocate;
    if constexpr (requires { &Impl::GetSize; }) slot(AllocOp::GetSize) = &Impl::GetSize;
    if constexpr (requires { &Impl::Free; }) slot(AllocOp::Free) = &Impl::Free;
    if constexpr (requires { &Impl::Reallocate; }) slot(AllocOp::Reallocate) = &Impl::Reallocate;
    if constexpr (requires { &Impl::Shutdown; }) slot(AllocOp::Shutdown) = &Impl::Shutdown;
    return result;
}

}  // namespace Quillmar
