#pragma once
// The allocator stack: a LayerStack of AllocRequests. The working stack is,
// bottom to top, HeapLayer (C runtime), SizeLayer (a 16-byte header holding
// the requested size, so blocks stay 16-aligned), FillLayer (zero and debug
// patterns) and LockLayer (one recursive lock around every operation, since
// FillLayer's Free asks the whole stack for the block's size). It builds
// itself on the first request of any kind.

#include <cstdint>
#include <mutex>
#include <span>

#include "core/memory/AllocRequest.h"

namespace Quillmar {

class MemoryStack : public Stack::LayerStack<AllocRequest, kAllocOpCount> {
public:
    using Templates = std::span<const AllocatorTemplate* const>;

    static constexpr std::int64_t kHeaderSize = 16;
    static constexpr std::int64_t kMaxSize = INT64_MAX - kHeaderSize;

    static const AllocatorTemplate HeapLayer;
    static const AllocatorTemplate SizeLayer;
    static const AllocatorTemplate FillLayer;
    static const AllocatorTemplate LockLayer;
    static const AllocatorTemplate* const kWorkingLayers[4];

    // `layers` are pushed bottom first on the first request. The process-wide
    // stack also takes a reference on module "Quillmar::Memory" then, released
    // at process exit.
    constexpr explicit MemoryStack(Templates layers, bool holdsModuleReference = false) noexcept
        : LayerStack(&MemoryStack::Build), layers_(layers), holdsModuleReference_(holdsModuleReference) {}

    // The stack behind the Memory front ends.
    static MemoryStack& Process() noexcept;
    // Shutdown callback of module "Quillmar::Memory": tears down the process stack.
    static void Destroy();

    // Sends Shutdown through the stack and frees every layer; from then on
    // allocations yield null and frees do nothing.
    void Teardown();

    void* Allocate(std::int64_t size, std::uint32_t flags = 0, const char* file = "", int line = 0,
                   const char* tag = "");
    void Free(void* pointer, std::uint32_t flags = 0, const char* file = "", int line = 0, const char* tag = "");
    void* Reallocate(void* pointer, std::int64_t size, std::uint32_t flags = 0, const char* file = "", int line = 0,
                     const char* tag = "");
    std::int64_t GetSize(const void* pointer, const char* file = "", int line = 0);

    // The allocator lock of LockLayer, created on first use.
    std::recursive_mutex& AllocatorLock();
    void DestroyAllocatorLock();

    // Fill of new memory by the flags: zero for kZeroFill, else 0xDD for
    // kDebugPatterns, else nothing. Freed memory gets 0xBB for kDebugPatterns.
    static void FillOnAllocate(void* block, std::int64_t count, std::uint32_t flags);
    static void FillOnFree(void* block, std::int64_t count, std::uint32_t flags);

private:
    static Layer* Build(LayerStack& stack);

    Templates layers_;
    bool holdsModuleReference_;
    std::once_flag lockOnce_;
    std::recursive_mutex* lock_ = nullptr;
    alignas(std::recursive_mutex) unsigned char lockStorage_[sizeof(std::recursive_mutex)]{};
};

namespace Memory {
// Pushes an extra layer on the process stack; null on failure.
AllocatorLayer* PushLayer(const AllocatorTemplate& layerTemplate);
}  // namespace Memory

}  // namespace Quillmar
