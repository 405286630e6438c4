#pragma once
// Front ends of the process-wide allocator stack. Every heap allocation of the
// core library, the archive library and the application goes through these.

#include <cstddef>
#include <cstdint>

namespace Quillmar::Memory {

// Flag bits of an allocation request.
inline constexpr std::uint32_t kZeroFill = 0x1;       // new memory is zeroed
inline constexpr std::uint32_t kDebugPatterns = 0x4;  // new memory 0xDD, freed memory 0xBB

// Allocates size bytes; the block is also stored through out when out is not
// null. Returns null on failure (nothing is reported, nothing is thrown).
void* AllocateTagged(std::int64_t size, std::uint32_t flags, const char* file, int line, const char* tag,
                     void** out = nullptr);
// Releases a block; a null pointer is ignored.
void FreeTagged(void* pointer, std::uint32_t flags, const char* file, int line, const char* tag);
// Resizes a block (a null pointer acts as an allocation). On failure the old
// block stays valid and null is returned.
void* ReallocateTagged(void* pointer, std::int64_t size, std::uint32_t flags, const char* file, int line,
                       const char* tag);

void* Allocate(std::int64_t size);
void* AllocateFlags(std::int64_t size, std::uint32_t flags);
void* Reallocate(void* pointer, std::int64_t size);
void* ReallocateFlags(void* pointer, std::int64_t size, std::uint32_t flags);
void Free(void* pointer);
void FreeFlags(void* pointer, std::uint32_t flags);
// Size the block was requested with; -1 when unknown.
std::int64_t GetSize(const void* pointer);

// Bypasses the stack: plain C-runtime allocation for the core's own
// bookkeeping; release with std::free.
void* SystemAlloc(std::size_t size, void** out = nullptr);

// Byte copy that is safe for overlapping ranges, and byte fill.
void Copy(void* destination, const void* source, std::size_t count);
void Fill(void* destination, std::size_t count, std::uint8_t value);

}  // namespace Quillmar::Memory
