/*
 * Implements the layers that record or refuse requests on their way down an allocator stack. Each
 * request that is not refused goes on through ForwardToNext, and the order around that call
 * matters: a new block can be recorded only once the layers below have set its pointer, while a
 * freed block must be copied before they release it. The results collect in two globals that tests
 * read and reset.
 */
#include "tests/core/memory/support/TestLayers.h"

#include <cstring>

#include <gtest/gtest.h>

#include "core/memory/Memory.h"

namespace Quillmar::Testing {

Probe probe;
Counter counter;

namespace {

using Stack::ForwardToNext;

// Fills the half-open range from..to. The test keeps the unsigned subtraction from wrapping when a
// block shrinks.
void Dirty(void* block, std::size_t from, std::size_t to) {
    if (to > from) std::memset(static_cast<unsigned char*>(block) + from, Probe::kDirt, to - from);
}

struct ProbeImpl {
    static bool Allocate(AllocatorLayer& self, AllocRequest& request) {
        if (!ForwardToNext(self, request)) return false;
        const auto size = static_cast<std::size_t>(request.size);
        Dirty(request.pointer, 0, size);
        probe.blocks[request.pointer] = size;
        ++probe.allocations;
        return true;
    }
    static bool Free(AllocatorLayer& self, AllocRequest& request) {
        // A pointer without a record is still counted and forwarded; only the copy of its bytes is
        // skipped.
        const auto found = probe.blocks.find(request.pointer);
        if (found != probe.blocks.end()) {
            const auto* bytes = static_cast<const unsigned char*>(request.pointer);
            probe.lastFreed.assign(bytes, bytes + found->second);
            probe.blocks.erase(found);
        }
        ++probe.frees;
        return ForwardToNext(self, request);
    }
    static bool Reallocate(AllocatorLayer& self, AllocRequest& request) {
        // Simulates a failed reallocation: the old block moves to oldPointer and the result is
        // null. Its record stays, since nothing below has touched the block.
        if (probe.failReallocate) {
            request.oldPointer = request.pointer;
            request.pointer = nullptr;
            return false;
        }
        const auto found = probe.blocks.find(request.pointer);
        const std::size_t previous = found != probe.blocks.end() ? found->second : 0;
        if (found != probe.blocks.end()) probe.blocks.erase(found);
        if (!ForwardToNext(self, request)) return false;
        const auto size = static_cast<std::size_t>(request.size);
        // Only the growth is dirtied: from 20 to 50 bytes that is 20 to 49. Without a record
        // previous is 0 and the whole block is dirtied.
        Dirty(request.pointer, previous, size);
        probe.blocks[request.pointer] = size;
        return true;
    }
};

struct CounterImpl {
    static bool Allocate(AllocatorLayer& self, AllocRequest& request) {
        // Counted before forwarding, so a request that fails further down counts too, unlike in
        // ProbeImpl.
        ++counter.allocations;
        return ForwardToNext(self, request);
    }
    static bool Free(AllocatorLayer& self, AllocRequest& request) {
        ++counter.frees;
        return ForwardToNext(self, request);
    }
};

struct RefusingImpl {
    static bool Allocate(AllocatorLayer&, AllocRequest&) { return false; }
};

}  // namespace

const AllocatorTemplate Probe::Layer = MakeAllocatorTemplate<ProbeImpl>();
const AllocatorTemplate Counter::Layer = MakeAllocatorTemplate<CounterImpl>();
const AllocatorTemplate RefusingLayer = MakeAllocatorTemplate<RefusingImpl>();

// Listed from the bottom up, with the probe below SizeLayer so that it sees blocks with their
// headers.
const AllocatorTemplate* const kProbedLayers[5] = {&MemoryStack::HeapLayer, &Probe::Layer, &MemoryStack::SizeLayer,
                                                   &MemoryStack::FillLayer, &MemoryStack::LockLayer};

ScopedProcessLayer::ScopedProcessLayer(const AllocatorTemplate& layerTemplate) : template_(layerTemplate) {
    // EXPECT is used because the ASSERT macros return from the function, which a constructor or
    // destructor does not allow.
    EXPECT_NE(Memory::PushLayer(layerTemplate), nullptr);
}

ScopedProcessLayer::~ScopedProcessLayer() { EXPECT_TRUE(MemoryStack::Process().PopLayer(template_)); }

}  // namespace Quillmar::Testing
