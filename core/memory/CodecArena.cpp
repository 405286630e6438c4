/*
 * Gives compression codecs quick scratch memory by moving an offset through a per-thread buffer,
 * with the allocator stack taking what does not fit. The codec callbacks convert their arguments,
 * pick an arena and end in ArenaAlloc or ArenaFree. A block must be released against the arena it
 * was requested from, because ArenaFree tells the two sources apart by address alone.
 */
#include "core/memory/CodecArena.h"

#include <cstdint>
#include <memory>

#include "core/memory/Memory.h"
#include "core/memory/MemoryStack.h"
#include "core/module/ModuleRegistry.h"

namespace Quillmar {

namespace {

constexpr std::size_t kBlockAlignment = 16;

// "Quillmar::AllocatorStacks" has nothing to release; its fallback blocks
// need the allocator stack.
struct AllocatorStacksModule {
    ModuleRef reference{"Quillmar::AllocatorStacks", &NoOpModuleCallback};
    AllocatorStacksModule() { ModuleRegistry::AddDependency("Quillmar::AllocatorStacks", "Quillmar::Memory"); }
};
AllocatorStacksModule allocatorStacksModule;

// Heap-allocated, so that 300 KB of static TLS is not carved out of every
// thread's stack.
thread_local std::unique_ptr<CodecArena> threadArena;

CodecArena* ArenaOf(void* opaque) {
    return opaque != nullptr ? static_cast<CodecArena*>(opaque) : ThreadLocalStorage::GetCodecArena();
}

}  // namespace

namespace ThreadLocalStorage {

CodecArena* GetCodecArena() {
    // A failed allocation leaves null, which ArenaAlloc answers with stack blocks, and the next
    // call tries again.
    if (!threadArena) threadArena.reset(new (std::nothrow) CodecArena);
    return threadArena.get();
}

}  // namespace ThreadLocalStorage

namespace AllocatorStacks {

// Space inside the arena is handed out again after this, so no codec may still be using a block
// there; blocks that came from the stack still need ArenaFree.
void ResetArena(CodecArena* arena) {
    if (arena != nullptr) arena->used = 0;
}

void* ArenaAlloc(CodecArena* arena, std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    const std::size_t bytes = count * size;
    // Checked before rounding, so that adding 3 cannot wrap.
    if (bytes > static_cast<std::size_t>(MemoryStack::kMaxSize)) return nullptr;
    const std::size_t rounded = (bytes + 3) & ~std::size_t{3};
    const auto stackBlock = [rounded] { return Memory::Allocate(static_cast<std::int64_t>(rounded)); };
    if (arena == nullptr) return stackBlock();

    // Rounds the offset up to a multiple of 16: with used at 20 the block starts at 32, and 8
    // bytes there leave used at 40.
    const std::size_t start = (arena->used + kBlockAlignment - 1) & ~(kBlockAlignment - 1);
    const std::size_t room = start < kCodecArenaSize ? kCodecArenaSize - start : 0;
    if (rounded >= room) return stackBlock();
    arena->used = start + rounded;
    return arena->bytes + start;
}

void ArenaFree(CodecArena* arena, void* pointer) {
    if (arena != nullptr) {
        // Compared as integers, because the order of pointers into different objects is
        // unspecified. Null falls outside the range and goes on to Memory::Free, which ignores it.
        const auto address = reinterpret_cast<std::uintptr_t>(pointer);
        const auto begin = reinterpret_cast<std::uintptr_t>(arena->bytes);
        if (address >= begin && address < begin + kCodecArenaSize) return;
    }
    Memory::Free(pointer);
}

void* ZlibAlloc(void* opaque, unsigned items, unsigned size) { return ArenaAlloc(ArenaOf(opaque), items, size); }

void ZlibFree(void* opaque, void* address) { ArenaFree(ArenaOf(opaque), address); }

void* Bzip2Alloc(void* opaque, int items, int size) {
    // Converted to size_t, a negative int would become a huge count.
    if (items < 0 || size < 0) return nullptr;
    return ArenaAlloc(ArenaOf(opaque), static_cast<std::size_t>(items), static_cast<std::size_t>(size));
}

void Bzip2Free(void* opaque, void* address) { ArenaFree(ArenaOf(opaque), address); }

void* LzmaAlloc(void*, std::size_t size) { return ArenaAlloc(ThreadLocalStorage::GetCodecArena(), 1, size); }

void LzmaFree(void*, void* address) { ArenaFree(ThreadLocalStorage::GetCodecArena(), address); }

}  // namespace AllocatorStacks

}  // namespace Quillmar
