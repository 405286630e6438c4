/*
 * Checks the allocator that lets standard containers take their memory from the process's
 * allocator stack. Layers from the test support are put on that stack for a scope, one counting
 * the calls and one refusing them, to see that requests pass through and how a failure reaches the
 * caller.
 */
#include "core/memory/AllocatorSTL.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <new>
#include <vector>

#include "tests/core/memory/support/TestLayers.h"

namespace Quillmar {
namespace {

TEST(AllocatorSTLTest, VectorGrowsThroughTheStack) {
    // The counter is shared between tests, so it starts from zero here.
    Testing::counter = {};
    {
        // Declared before the vector and so destroyed after it: the vector's last free still
        // passes through the counting layer, without which the two counts would differ.
        Testing::ScopedProcessLayer counting(Testing::Counter::Layer);
        std::vector<int, AllocatorSTL<int>> values;
        for (int i = 0; i < 1000; ++i) values.push_back(i);
        EXPECT_EQ(values[999], 999);
        EXPECT_EQ(Memory::GetSize(values.data()), static_cast<std::int64_t>(values.capacity() * sizeof(int)));
    }
    EXPECT_GT(Testing::counter.allocations, 1);
    EXPECT_EQ(Testing::counter.allocations, Testing::counter.frees);
}

TEST(AllocatorSTLTest, NodeContainersAndAlignedElementsWork) {
    struct alignas(16) Wide {
        double value[2];
    };
    // A map doesn't allocate pairs but its own nodes, so the allocator must convert to another
    // element type and still respect the alignment of 16.
    std::map<int, Wide, std::less<>, AllocatorSTL<std::pair<const int, Wide>>> byKey;
    for (int i = 0; i < 50; ++i) byKey[i] = Wide{{1.0 * i, 2.0}};
    for (const auto& entry : byKey) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&entry.second) % alignof(Wide), 0u);
    }
    EXPECT_EQ(byKey.at(49).value[0], 49.0);
    // Equality across element types means that a block from one may be freed through the other.
    EXPECT_TRUE(AllocatorSTL<int>{} == AllocatorSTL<double>{});
}

TEST(AllocatorSTLTest, FailuresThrow) {
    AllocatorSTL<std::uint64_t> allocator;
    // A quarter of the range times 8 bytes is about twice what size_t holds, so the size must be
    // refused before it is multiplied and wraps.
    EXPECT_THROW((void)allocator.allocate(std::numeric_limits<std::size_t>::max() / 4), std::bad_array_new_length);
    EXPECT_THROW((void)allocator.allocate(std::numeric_limits<std::size_t>::max()), std::bad_array_new_length);

    Testing::ScopedProcessLayer refusing(Testing::RefusingLayer);
    EXPECT_THROW((void)allocator.allocate(4), std::bad_alloc);
    std::vector<int, AllocatorSTL<int>> values;
    EXPECT_THROW(values.push_back(1), std::bad_alloc);
    // The failed growth must leave the vector as it was.
    EXPECT_TRUE(values.empty());
}

}  // namespace
}  // namespace Quillmar
