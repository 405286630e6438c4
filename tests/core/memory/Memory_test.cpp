/*
 * Exercises the allocation front ends and the raw byte helpers against the one stack of allocator
 * layers that the process shares. Where a test needs to know whether a call reached that stack, it
 * resets the global counter, pushes a counting layer for a scope and compares the totals
 * afterwards. Pointers and sizes are checked through the results themselves, and filled blocks by
 * looking at their last byte, which shows that the pattern reached the end.
 */
#include "core/memory/Memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/memory/MemoryStack.h"
#include "core/module/ModuleRegistry.h"
#include "tests/core/memory/support/TestLayers.h"

namespace Quillmar::Memory {
namespace {

// Whichever translation unit is initialised first, the stack is usable. The
// block is kept for the whole run, so the test may be repeated.
void* const allocatedDuringStaticInit = AllocateFlags(40, kDebugPatterns);

TEST(MemoryFrontEnds, AllocationDuringStaticInitialisationWorks) {
    ASSERT_NE(allocatedDuringStaticInit, nullptr);
    EXPECT_EQ(GetSize(allocatedDuringStaticInit), 40);
    EXPECT_EQ(static_cast<const unsigned char*>(allocatedDuringStaticInit)[39], 0xDD);
}

TEST(MemoryFrontEnds, AllocateStoresThroughOutAndKnowsItsSize) {
    // Starts as a non-null junk value, so that the comparison below can succeed only if the call
    // stores the block here.
    void* out = reinterpret_cast<void*>(1);
    void* block = AllocateTagged(100, kZeroFill, "tests/memory", 1, "tag", &out);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(out, block);
    EXPECT_EQ(GetSize(block), 100);
    FreeTagged(block, 0, "tests/memory", 2, "tag");

    // Here out still holds the address of the freed block; the null expected next shows that a
    // refused size also writes the result through.
    EXPECT_EQ(AllocateTagged(-1, 0, "", 0, "", &out), nullptr);
    EXPECT_EQ(out, nullptr);
}

TEST(MemoryFrontEnds, PlainFrontEndsGoThroughTheProcessStack) {
    Testing::counter = {};
    {
        Testing::ScopedProcessLayer counting(Testing::Counter::Layer);
        void* a = Allocate(10);
        void* b = AllocateFlags(10, kDebugPatterns);
        EXPECT_EQ(static_cast<unsigned char*>(b)[9], 0xDD);
        a = Reallocate(a, 30);
        b = ReallocateFlags(b, 30, kZeroFill);
        // Byte 29 lies in the part gained by growing from 10 to 30, so the flags of the
        // reallocation decide its value, not those of the first allocation.
        EXPECT_EQ(static_cast<unsigned char*>(b)[29], 0x00);
        EXPECT_EQ(GetSize(a), 30);
        Free(a);
        FreeFlags(b, kDebugPatterns);
        Free(nullptr);
        FreeFlags(nullptr, kDebugPatterns);
    }
    // Read after the layer is popped. The two reallocations do not count, because the counting
    // layer has no reallocation slot of its own, and the two null frees must not reach the layer.
    EXPECT_EQ(Testing::counter.allocations, 2);
    EXPECT_EQ(Testing::counter.frees, 2);
}

TEST(MemoryFrontEnds, ProcessStackIsTheWorkingStack) {
    Free(Allocate(1));
    AllocatorLayer* top = MemoryStack::Process().Top();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->identity, &MemoryStack::LockLayer);
    EXPECT_NE(MemoryStack::Process().FindLayer(MemoryStack::HeapLayer), nullptr);
}

TEST(MemoryFrontEnds, SystemAllocBypassesTheStack) {
    Testing::counter = {};
    Testing::ScopedProcessLayer counting(Testing::Counter::Layer);
    void* out = nullptr;
    void* block = SystemAlloc(64, &out);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(out, block);
    // The block never passed through the layers, so it goes back to the C library and not to Free.
    std::free(block);
    EXPECT_EQ(Testing::counter.allocations, 0);
}

TEST(MemoryBytes, CopyHandlesOverlapBothWaysAndFillWritesTheValue) {
    struct Case {
        std::size_t to, from, count;
        const char* expected;
    };
    // In the second case a plain ascending byte loop would read bytes it had already overwritten
    // and give "ababababij".
    const Case cases[] = {
        {0, 4, 4, "efghefghij"},  // disjoint
        {2, 0, 6, "ababcdefij"},  // overlap, destination above
        {0, 2, 6, "cdefghghij"},  // overlap, destination below
        {3, 3, 0, "abcdefghij"},  // nothing
    };
    for (const Case& c : cases) {
        char text[] = "abcdefghij";
        Copy(text + c.to, text + c.from, c.count);
        EXPECT_STREQ(text, c.expected);
    }
    // The x on either side of the three filled bytes would reveal a fill that starts early or runs
    // on.
    char bytes[6] = "xxxxx";
    Fill(bytes + 1, 3, '-');
    EXPECT_STREQ(bytes, "x---x");
    Copy(nullptr, nullptr, 0);
    Fill(nullptr, 0, 0);
}

// Releasing the module's last references runs MemoryStack::Destroy; from then
// on the front ends do nothing. Runs in a child process so that the other
// tests keep their allocator.
TEST(MemoryModuleDeathTest, ShutdownOfTheModuleTearsTheStackDown) {
    // This style starts the test binary anew for the child, so static initialisation runs there
    // too, instead of continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Free(Allocate(8));  // the bootstrap holds one reference, the static registration another
            while (ModuleRegistry::Process().Find("Quillmar::Memory")->count > 0) {
                ModuleRegistry::Release("Quillmar::Memory");
            }
            const bool down = MemoryStack::Process().IsShutDown() && Allocate(8) == nullptr &&
                              GetSize(reinterpret_cast<void*>(64)) == -1;
            Free(reinterpret_cast<void*>(64));  // ignored
            std::_Exit(down ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Quillmar::Memory
