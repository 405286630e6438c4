#pragma once
// Allocator layers that let tests watch the stack from inside.

#include <cstddef>
#include <map>
#include <vector>

#include "core/memory/MemoryStack.h"

namespace Quillmar::Testing {

// Sits directly above HeapLayer: dirties every new byte with kDirt (so that a
// zero fill is visibly the fill layer's doing), remembers each block's size
// and copies a block's bytes just before it is released.
struct Probe {
    static constexpr unsigned char kDirt = 0x5A;

    std::map<void*, std::size_t> blocks;
    std::vector<unsigned char> lastFreed;  // header and user bytes of the last freed block
    bool failReallocate = false;
    int allocations = 0;
    int frees = 0;

    static const AllocatorTemplate Layer;
};
extern Probe probe;

// Counts allocations and frees; every other slot is inherited.
struct Counter {
    int allocations = 0;
    int frees = 0;
    static const AllocatorTemplate Layer;
};
extern Counter counter;

// Refuses every allocation.
extern const AllocatorTemplate RefusingLayer;

// {HeapLayer, Probe, SizeLayer, FillLayer, LockLayer}
extern const AllocatorTemplate* const kProbedLayers[5];

// Pushes a layer on the process stack for one scope; it must still be the top
// when the scope ends.
class ScopedProcessLayer {
public:
    explicit ScopedProcessLayer(const AllocatorTemplate& layerTemplate);
    ~ScopedProcessLayer();
    ScopedProcessLayer(const ScopedProcessLayer&) = delete;
    ScopedProcessLayer& operator=(const ScopedProcessLayer&) = delete;

private:
    const AllocatorTemplate& template_;
};

}  // namespace Quillmar::Testing
