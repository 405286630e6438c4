// The four layers of the working allocator stack.

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/memory/Memory.h"
#include "core/memory/MemoryStack.h"

namespace Quillmar {

namespace {

using Stack::ForwardToNext;
constexpr std::int64_t kHeader = MemoryStack::kHeaderSize;

bool ValidSize(std::int64_t size) { return size >= 0 && size <= MemoryStack::kMaxSize; }

// The C runtime heap. A size of zero asks for one byte, so that a null
// result always means failure (realloc to zero would free the block).
struct Heap {
    static std::size_t Bytes(std::int64_t size) { return size == 0 ? 1 : static_cast<std::size_t>(size); }

    static bool Allocate(AllocatorLayer&, AllocRequest& request) {
        if (request.size < 0) return false;
        request.pointer = std::malloc(Bytes(request.size));
        return request.pointer != nullptr;
    }
    static bool GetSize(AllocatorLayer&, AllocRequest& request) {
        // The C runtime has no portable size query, so the size is reported as unknown; in the
        // working stack the Size layer answers first.
        request.size = -1;
        return true;
    }
    static bool Free(AllocatorLayer&, AllocRequest& request) {
        request.oldSize = -1;
        std::free(request.pointer);
        return request.pointer != nullptr;
    }
    static bool Reallocate(AllocatorLayer&, AllocRequest& request) {
        request.oldSize = -1;
        // Saved first, since the field is overwritten below with the new address, or with null on
        // failure.
        request.oldPointer = request.pointer;
        if (request.size < 0) return false;
        // On failure realloc leaves the old block as it was.
        request.pointer = std::realloc(request.pointer, Bytes(request.size));
        return request.pointer != nullptr;
    }
    static bool Shutdown(AllocatorLayer&, AllocRequest&) { return true; }
};

// Keeps the requested size in a 16-byte header in front of every block.
struct Size {
    // The header takes 16 bytes although the size fills only 8, which keeps the caller's address
    // 16-aligned whenever the heap's block is.
    static std::byte* BlockOf(void* user) { return static_cast<std::byte*>(user) - kHeader; }
    static std::int64_t StoredSize(const void* user) {
        std::int64_t size;
        std::memcpy(&size, static_cast<const std::byte*>(user) - kHeader, sizeof size);
        return size;
    }
    static void* Store(void* block, std::int64_t size) {
        std::memcpy(block, &size, sizeof size);
        return static_cast<std::byte*>(block) + kHeader;
    }

    static bool Allocate(AllocatorLayer& self, AllocRequest& request) {
        const std::int64_t requested = request.size;
        if (!ValidSize(requested)) return false;
        // A request for 100 bytes asks the layer below for 116, and the caller gets the address 16
        // bytes into that block. The size is put back before the result is tested, so the layers
        // above see 100 even on failure.
        request.size = requested + kHeader;
        const bool ok = ForwardToNext(self, request);
        request.size = requested;
        if (!ok) return false;
        request.pointer = Store(request.pointer, requested);
        return true;
    }
    static bool GetSize(AllocatorLayer&, AllocRequest& request) {
        request.size = request.pointer != nullptr ? StoredSize(request.pointer) : -1;
        return true;
    }
    static bool Free(AllocatorLayer& self, AllocRequest& request) {
        void* user = request.pointer;
        if (user == nullptr) return ForwardToNext(self, request);
        // Read before forwarding, because the header is gone once the block is freed. It is stored
        // in oldSize only afterwards, as Heap sets that field to -1.
        const std::int64_t stored = StoredSize(user);
        request.pointer = BlockOf(user);
        const bool ok = ForwardToNext(self, request);
        request.pointer = user;
        request.oldSize = stored;
        return ok;
    }
    // A null pointer allocates. On failure the old block is untouched and the
    // request's pointer is null.
    static bool Reallocate(AllocatorLayer& self, AllocRequest& request) {
        void* user = request.pointer;
        const std::int64_t requested = request.size;
        if (!ValidSize(requested)) return false;
        // Has to be read before the block can move. Zero for a null pointer makes Fill treat the
        // whole new block as growth.
        const std::int64_t previous = user != nullptr ? StoredSize(user) : 0;
        request.pointer = user != nullptr ? BlockOf(user) : nullptr;
        request.size = requested + kHeader;
        const bool ok = ForwardToNext(self, request) && request.pointer != nullptr;
        request.size = requested;
        // Replaces what Heap recorded, the start of the raw block, with the address the layers
        // above know.
        request.oldPointer = user;
        request.oldSize = previous;
        // The header that realloc carried over still holds the old size, so Store writes the new
        // one. On failure the header is not touched and still matches the old block.
        request.pointer = ok ? Store(request.pointer, requested) : nullptr;
        return ok;
    }
};

// Fills new and freed memory by the request's flags.
struct Fill {
    static bool Allocate(AllocatorLayer& self, AllocRequest& request) {
        if (!ForwardToNext(self, request)) return false;
        // Size has restored request.size by now, so the fill covers just the caller's bytes and
        // does not run past the block's end.
        MemoryStack::FillOnAllocate(request.pointer, request.size, request.flags);
        return true;
    }
    static bool Free(AllocatorLayer& self, AllocRequest& request) {
        if ((request.flags & Memory::kDebugPatterns) != 0 && request.pointer != nullptr) {
            // The size comes from a separate request, which leaves the fields of this one alone.
            // It passes through the stack while Lock may already be held, so it relies on that
            // lock being recursive. The fill has to come before the block is given up below, and
            // an unknown size of -1 skips it.
            AllocRequest query;
            query.op = AllocOp::GetSize;
            query.pointer = request.pointer;
            query.file = request.file;
            query.line = request.line;
            query.tag = request.tag;
            if (self.stack->Dispatch(query) && query.size > 0) {
                MemoryStack::FillOnFree(request.pointer, query.size, request.flags);
            }
        }
        return ForwardToNext(self, request);
    }
    static bool Reallocate(AllocatorLayer& self, AllocRequest& request) {
        if (!ForwardToNext(self, request)) return false;
        // Growing from 100 to 150 bytes fills bytes 100 to 149 and leaves the kept contents alone;
        // shrinking or an unknown old size fills nothing.
        if (request.oldSize >= 0 && request.size > request.oldSize) {
            MemoryStack::FillOnAllocate(static_cast<std::byte*>(request.pointer) + request.oldSize,
                                        request.size - request.oldSize, request.flags);
        }
        return true;
    }
};

// Runs every operation under the stack's recursive allocator lock.
struct Lock {
    static bool Locked(AllocatorLayer& self, AllocRequest& request) {
        // Held until the lower layers return, so that header access and heap call are one step to
        // other threads. The cast requires any stack using this layer to be a MemoryStack.
        std::lock_guard guard(static_cast<MemoryStack&>(*self.stack).AllocatorLock());
        return ForwardToNext(self, request);
    }
    static bool Allocate(AllocatorLayer& self, AllocRequest& request) { return Locked(self, request); }
    static bool GetSize(AllocatorLayer& self, AllocRequest& request) { return Locked(self, request); }
    static bool Free(AllocatorLayer& self, AllocRequest& request) { return Locked(self, request); }
    static bool Reallocate(AllocatorLayer& self, AllocRequest& request) { return Locked(self, request); }
    // Does not go through Locked, whose guard would unlock a mutex that has just been destroyed.
    // No other operation may use this layer afterwards.
    static bool Shutdown(AllocatorLayer& self, AllocRequest& request) {
        static_cast<MemoryStack&>(*self.stack).DestroyAllocatorLock();
        return ForwardToNext(self, request);
    }
};

}  // namespace

// constinit makes the templates ready before any dynamic initialisation, so static constructors
// elsewhere can already rely on them.
constinit const AllocatorTemplate MemoryStack::HeapLayer = MakeAllocatorTemplate<Heap>();
constinit const AllocatorTemplate MemoryStack::SizeLayer = MakeAllocatorTemplate<Size>();
constinit const AllocatorTemplate MemoryStack::FillLayer = MakeAllocatorTemplate<Fill>();
constinit const AllocatorTemplate MemoryStack::LockLayer = MakeAllocatorTemplate<Lock>();
// The layers depend on this order: Size wraps the raw blocks of Heap, Fill needs the caller
// addresses and restored sizes that Size provides, and Lock has to enclose them all.
constinit const AllocatorTemplate* const MemoryStack::kWorkingLayers[4] = {&HeapLayer, &SizeLayer, &FillLayer,
                                                                           &LockLayer};

void MemoryStack::FillOnAllocate(void* block, std::int64_t count, std::uint32_t flags) {
    if (block == nullptr || count <= 0) return;
    // Zeroing wins when both flags are set.
    if ((flags & Memory::kZeroFill) != 0) {
        std::memset(block, 0, static_cast<std::size_t>(count));
    } else if ((flags & Memory::kDebugPatterns) != 0) {
        std::memset(block, 0xDD, static_cast<std::size_t>(count));
    }
}

void MemoryStack::FillOnFree(void* block, std::int64_t count, std::uint32_t flags) {
    if (block == nullptr || count <= 0) return;
    if ((flags & Memory::kDebugPatterns) != 0) std::memset(block, 0xBB, static_cast<std::size_t>(count));
}

}  // namespace Quillmar
