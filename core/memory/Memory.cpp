/*
 * Passes allocation calls on to the process-wide MemoryStack and wraps a few C runtime memory
 * functions. The short allocation forms funnel into the Tagged ones, which reach the stack,
 * whereas SystemAlloc goes straight to malloc. Blocks from the two routes must not be mixed, since
 * the stack's Size layer expects a header in front of the address it is given.
 */
#include "core/memory/Memory.h"

#include <cstdlib>
#include <cstring>

#include "core/memory/MemoryStack.h"
#include "core/module/ModuleRegistry.h"

namespace Quillmar {

namespace {

// "Quillmar::Memory" shuts the process stack down once every module that
// needs it has shut down; it needs the crash reporter's module in turn.
struct MemoryModule {
    ModuleRef reference{"Quillmar::Memory", &MemoryStack::Destroy};
    MemoryModule() { ModuleRegistry::AddDependency("Quillmar::Memory", "Quillmar::Debug"); }
};
MemoryModule memoryModule;

}  // namespace

namespace Memory {

void* AllocateTagged(std::int64_t size, std::uint32_t flags, const char* file, int line, const char* tag, void** out) {
    void* block = MemoryStack::Process().Allocate(size, flags, file, line, tag);
    // Written on failure as well, so the caller's variable becomes null instead of keeping an old
    // value.
    if (out != nullptr) *out = block;
    return block;
}

void FreeTagged(void* pointer, std::uint32_t flags, const char* file, int line, const char* tag) {
    MemoryStack::Process().Free(pointer, flags, file, line, tag);
}

void* ReallocateTagged(void* pointer, std::int64_t size, std::uint32_t flags, const char* file, int line,
                       const char* tag) {
    return MemoryStack::Process().Reallocate(pointer, size, flags, file, line, tag);
}

// __FILE__ and __LINE__ expand here, so the request carries this place and not the caller's; code
// that wants its own location recorded uses the Tagged form.
void* Allocate(std::int64_t size) { return AllocateTagged(size, 0, __FILE__, __LINE__, ""); }

void* AllocateFlags(std::int64_t size, std::uint32_t flags) {
    return AllocateTagged(size, flags, __FILE__, __LINE__, "");
}

void* Reallocate(void* pointer, std::int64_t size) {
    return ReallocateTagged(pointer, size, 0, __FILE__, __LINE__, "");
}

void* ReallocateFlags(void* pointer, std::int64_t size, std::uint32_t flags) {
    return ReallocateTagged(pointer, size, flags, __FILE__, __LINE__, "");
}

void Free(void* pointer) { FreeTagged(pointer, 0, __FILE__, __LINE__, ""); }

void FreeFlags(void* pointer, std::uint32_t flags) { FreeTagged(pointer, flags, __FILE__, __LINE__, ""); }

std::int64_t GetSize(const void* pointer) { return MemoryStack::Process().GetSize(pointer, __FILE__, __LINE__); }

void* SystemAlloc(std::size_t size, void** out) {
    void* block = std::malloc(size);
    if (out != nullptr) *out = block;
    return block;
}

void Copy(void* destination, const void* source, std::size_t count) {
    // memmove and memset require valid pointers even for zero bytes, so this test lets callers
    // pass null with an empty range.
    if (count != 0) std::memmove(destination, source, count);
}

void Fill(void* destination, std::size_t count, std::uint8_t value) {
    if (count != 0) std::memset(destination, value, count);
}

AllocatorLayer* PushLayer(const AllocatorTemplate& layerTemplate) {
    return MemoryStack::Process().PushLayer(layerTemplate);
}

}  // namespace Memory

}  // namespace Quillmar
