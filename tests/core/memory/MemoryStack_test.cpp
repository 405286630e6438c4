#include "core/memory/MemoryStack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

#include "core/memory/Memory.h"
#include "tests/core/memory/support/TestLayers.h"

namespace Quillmar {
namespace {

using Testing::probe;

bool AllBytes(const void* block, std::size_t count, unsigned char value) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    return std::all_of(bytes, bytes + count, [value](unsigned char b) { return b == value; });
}

bool IsAligned(const void* block) { return reinterpret_cast<std::uintptr_t>(block) % 16 == 0; }

// A private stack, HeapLayer watched by the probe: other tests and the
// process stack are not disturbed.
class MemoryStackTest : public ::testing::Test {
protected:
    void SetUp() override { probe = {}; }
    void TearDown() override {
        stack.Teardown();
        EXPECT_TRUE(probe.blocks.empty()) << "blocks left behind";
    }

    std::vector<const void*> ChainIdentities() {
        std::vector<const void*> identities;
        for (AllocatorLayer* layer = stack.Top(); layer != nullptr; layer = layer->next) {
            identities.push_back(layer->identity);
        }
        return identities;
    }

    MemoryStack stack{Testing::kProbedLayers};
};

TEST_F(MemoryStackTest, AllocationFillsByTheFlags) {
    struct Case {
        std::uint32_t flags;
        unsigned char expected;
    };
    const Case cases[] = {
        {0x0, Testing::Probe::kDirt},  // no fill
        {Memory::kZeroFill, 0x00},
        {Memory::kDebugPatterns, 0xDD},
        {Memory::kZeroFill | Memory::kDebugPatterns, 0x00},  // zero wins
        {Memory::kDebugPatterns | 0x2 | 0x100, 0xDD},        // other bits are passed on unread
    };
    for (const Case& c : cases) {
        void* block = stack.Allocate(64, c.flags);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(AllBytes(block, 64, c.expected)) << "flags " << c.flags;
        stack.Free(block);
    }
}

TEST_F(MemoryStackTest, FreeWithPatternsOverwritesTheWholeStoredSize) {
    struct Case {
        std::uint32_t flags;
        bool patterned;
    };
    for (const Case c : {Case{Memory::kDebugPatterns, true}, Case{0, false}, Case{Memory::kZeroFill, false}}) {
        auto* block = static_cast<unsigned char*>(stack.Allocate(100));
        ASSERT_NE(block, nullptr);
        std::fill(block, block + 100, 0x11);
        stack.Free(block, c.flags);

        ASSERT_EQ(probe.lastFreed.size(), 100u + MemoryStack::kHeaderSize);
        const unsigned char* user = probe.lastFreed.data() + MemoryStack::kHeaderSize;
        EXPECT_TRUE(AllBytes(user, 100, c.patterned ? 0xBB : 0x11)) << "flags " << c.flags;
    }
}

TEST_F(MemoryStackTest, GrowingFillsOnlyTheTailAndShrinkingFillsNothing) {
    auto* block = static_cast<unsigned char*>(stack.Allocate(10));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 10; ++i) block[i] = static_cast<unsigned char>(i + 1);

    block = static_cast<unsigned char*>(stack.Reallocate(block, 20, Memory::kZeroFill));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(stack.GetSize(block), 20);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(block[i], i + 1);
    EXPECT_TRUE(AllBytes(block + 10, 10, 0x00));

    block = static_cast<unsigned char*>(stack.Reallocate(block, 6, Memory::kDebugPatterns));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(stack.GetSize(block), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(block[i], i + 1);
    stack.Free(block);
}

TEST_F(MemoryStackTest, ReallocateOfNullAllocatesAndFillsByTheFlags) {
    void* block = stack.Reallocate(nullptr, 24, Memory::kDebugPatterns);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(stack.GetSize(block), 24);
    EXPECT_TRUE(AllBytes(block, 24, 0xDD));
    stack.Free(block);
}

TEST_F(MemoryStackTest, FailedReallocateKeepsTheOldBlock) {
    auto* block = static_cast<unsigned char*>(stack.Allocate(32));
    ASSERT_NE(block, nullptr);
    std::fill(block, block + 32, 0x42);
    probe.failReallocate = true;
    EXPECT_EQ(stack.Reallocate(block, 4096), nullptr);
    probe.failReallocate = false;
    EXPECT_EQ(stack.GetSize(block), 32);
    EXPECT_TRUE(AllBytes(block, 32, 0x42));
    stack.Free(block);
}

TEST_F(MemoryStackTest, SizesThatCannotBeStoredAreRefused) {
    for (std::int64_t size : {std::int64_t{-1}, INT64_MIN, MemoryStack::kMaxSize + 1, INT64_MAX}) {
        EXPECT_EQ(stack.Allocate(size), nullptr) << size;
        EXPECT_EQ(stack.Reallocate(nullptr, size), nullptr) << size;
    }
    void* block = stack.Allocate(8);
    EXPECT_EQ(stack.Reallocate(block, -5), nullptr);
    EXPECT_EQ(stack.GetSize(block), 8);
    stack.Free(block);
    EXPECT_EQ(probe.allocations, 1);
}

TEST_F(MemoryStackTest, BlocksKnowTheirSizeAndAre16Aligned) {
    std::vector<void*> blocks;
    for (std::int64_t size = 0; size <= 300; size += 7) {
        void* block = stack.Allocate(size);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(IsAligned(block)) << size;
        EXPECT_EQ(stack.GetSize(block), size);
        blocks.push_back(block);
    }
    for (void*& block : blocks) {
        block = stack.Reallocate(block, stack.GetSize(block) + 1000);
        EXPECT_TRUE(IsAligned(block));
    }
    for (void* block : blocks) stack.Free(block);
}

TEST_F(MemoryStackTest, RacingFirstRequestsBuildTheStackOnce) {
    constexpr int kThreads = 4;
    std::latch start(kThreads);
    std::vector<void*> blocks(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            blocks[i] = stack.Allocate(100);
        });
    }
    for (auto& thread : threads) thread.join();
    const std::vector<const void*> expected = {&MemoryStack::LockLayer, &MemoryStack::FillLayer,
                                               &MemoryStack::SizeLayer, &Testing::Probe::Layer,
                                               &MemoryStack::HeapLayer};
    EXPECT_EQ(ChainIdentities(), expected);
    for (void* block : blocks) {
        EXPECT_EQ(stack.GetSize(block), 100);
        stack.Free(block);
    }
}

TEST_F(MemoryStackTest, ConcurrentUseStaysConsistent) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 500; ++i) {
                void* block = stack.Allocate(16 + (i + t) % 200, Memory::kDebugPatterns);
                block = stack.Reallocate(block, 300, Memory::kZeroFill);
                stack.Free(block, Memory::kDebugPatterns);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(probe.allocations, 2000);
    EXPECT_EQ(probe.frees, 2000);
}

TEST_F(MemoryStackTest, AfterTeardownNothingIsAllocatedOrFreed) {
    void* block = stack.Allocate(10);
    stack.Free(block);
    stack.Teardown();
    EXPECT_TRUE(stack.IsShutDown());
    EXPECT_EQ(stack.Allocate(10), nullptr);
    EXPECT_EQ(stack.Reallocate(nullptr, 10), nullptr);
    EXPECT_EQ(stack.GetSize(block), -1);
    EXPECT_EQ(stack.PushLayer(Testing::Counter::Layer), nullptr);
    unsigned char notABlock[32] = {};
    stack.Free(notABlock + 16, Memory::kDebugPatterns);  // must not touch it
    EXPECT_TRUE(AllBytes(notABlock, sizeof notABlock, 0));
    EXPECT_EQ(probe.frees, 1);
}

TEST_F(MemoryStackTest, PushedLayerInheritsEmptySlotsAndRunsThemAsTheirOwner) {
    Testing::counter = {};
    AllocatorLayer* pushed = stack.PushLayer(Testing::Counter::Layer);
    ASSERT_NE(pushed, nullptr);
    AllocatorLayer* lock = stack.FindLayer(MemoryStack::LockLayer);
    ASSERT_EQ(pushed->next, lock);
    for (AllocOp inherited : {AllocOp::GetSize, AllocOp::Reallocate, AllocOp::Shutdown}) {
        EXPECT_EQ(pushed->slots[static_cast<std::size_t>(inherited)].owner, lock);
    }

    void* block = stack.Allocate(40, Memory::kDebugPatterns);
    EXPECT_TRUE(AllBytes(block, 40, 0xDD));
    block = stack.Reallocate(block, 80, Memory::kZeroFill);
    EXPECT_EQ(stack.GetSize(block), 80);
    EXPECT_TRUE(AllBytes(static_cast<unsigned char*>(block) + 40, 40, 0x00));
    stack.Free(block, Memory::kDebugPatterns);
    EXPECT_TRUE(AllBytes(probe.lastFreed.data() + MemoryStack::kHeaderSize, 80, 0xBB));

    EXPECT_EQ(Testing::counter.allocations, 1);
    EXPECT_EQ(Testing::counter.frees, 1);
    EXPECT_EQ(probe.allocations, 1);
    EXPECT_EQ(probe.frees, 1);
}

TEST_F(MemoryStackTest, WorkingStackHasTheFourLayersInOrder) {
    MemoryStack working{MemoryStack::kWorkingLayers};
    void* block = working.Allocate(1);
    std::vector<const void*> identities;
    for (AllocatorLayer* layer = working.Top(); layer != nullptr; layer = layer->next) {
        identities.push_back(layer->identity);
    }
    const std::vector<const void*> expected = {&MemoryStack::LockLayer, &MemoryStack::FillLayer,
                                               &MemoryStack::SizeLayer, &MemoryStack::HeapLayer};
    EXPECT_EQ(identities, expected);
    // FillLayer's GetSize comes from SizeLayer, its Shutdown from HeapLayer.
    AllocatorLayer* fill = working.FindLayer(MemoryStack::FillLayer);
    EXPECT_EQ(fill->slots[static_cast<std::size_t>(AllocOp::GetSize)].owner, working.FindLayer(MemoryStack::SizeLayer));
    EXPECT_EQ(fill->slots[static_cast<std::size_t>(AllocOp::Shutdown)].owner,
              working.FindLayer(MemoryStack::HeapLayer));
    working.Free(block);
    working.Teardown();
}

}  // namespace
}  // namespace Quillmar
