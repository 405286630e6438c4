#pragma once
// The per-thread arena of the compression codecs: a bump allocator over
// 300000 bytes, reset before each codec call, that never frees single blocks.
// A request that does not fit comes from the allocator stack instead and is
// released by ArenaFree. Blocks are 16-aligned, as the codecs' state structs
// need.

#include <cstddef>

namespace Quillmar {

inline constexpr std::size_t kCodecArenaSize = 300000;

struct CodecArena {
    alignas(16) std::byte bytes[kCodecArenaSize];
    std::size_t used = 0;  // offset of the bump pointer
};

namespace ThreadLocalStorage {
// The calling thread's arena, created on first use and freed when the thread ends.
CodecArena* GetCodecArena();
}  // namespace ThreadLocalStorage

namespace AllocatorStacks {

// Moves the bump pointer back to the start of the arena.
void ResetArena(CodecArena* arena);
// count * size bytes rounded up to a multiple of 4; from the stack when that
// is at least the room left. Null on overflow or failure.
void* ArenaAlloc(CodecArena* arena, std::size_t count, std::size_t size);
// Releases a block that came from the stack; blocks inside the arena are ignored.
void ArenaFree(CodecArena* arena, void* pointer);

// Allocation callbacks in the shapes the codec libraries take. The opaque
// value of zlib and bzip2 is the arena, null for the calling thread's; the
// LZMA allocator object carries no arena, so its callbacks use the calling
// thread's.
void* ZlibAlloc(void* opaque, unsigned items, unsigned size);
void ZlibFree(void* opaque, void* address);
void* Bzip2Alloc(void* opaque, int items, int size);
void Bzip2Free(void* opaque, void* address);
void* LzmaAlloc(void* allocator, std::size_t size);
void LzmaFree(void* allocator, void* address);

}  // namespace AllocatorStacks

}  // namespace Quillmar
