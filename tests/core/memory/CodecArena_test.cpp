/*
 * Checks the per-thread arena that serves the compression codecs. Blocks are handed out by moving
 * an offset forward, freeing one of them does nothing, and a reset rewinds the offset to reuse the
 * space. Requests that don't fit go to the process's allocator stack and must be freed there, so
 * the free function has to tell the two kinds apart by address. The callbacks for zlib, bzip2 and
 * LZMA sit on top of this.
 */
#include "core/memory/CodecArena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "core/memory/Memory.h"
#include "tests/core/memory/support/TestLayers.h"

namespace Quillmar::AllocatorStacks {
namespace {

bool InArena(const CodecArena* arena, const void* pointer) {
    const auto* byte = static_cast<const std::byte*>(pointer);
    // The end address itself is outside, as it is one past the last byte.
    return byte >= arena->bytes && byte < arena->bytes + kCodecArenaSize;
}

class CodecArenaTest : public ::testing::Test {
protected:
    void SetUp() override {
        arena = ThreadLocalStorage::GetCodecArena();
        ASSERT_NE(arena, nullptr);
        // The arena belongs to the thread and outlives the test, so the offset left by an earlier
        // test is rewound.
        ResetArena(arena);
        Testing::counter = {};
    }

    CodecArena* arena = nullptr;
};

TEST_F(CodecArenaTest, BlocksAreBumpedInMultiplesOfFourFrom16AlignedStarts) {
    // 3 * 3 = 9 bytes are rounded up to 12. The next block starts at 16, the next multiple of 16
    // after 12, and its single byte takes 4, which makes 20.
    void* first = ArenaAlloc(arena, 3, 3);
    EXPECT_EQ(first, arena->bytes);
    EXPECT_EQ(arena->used, 12u);
    void* second = ArenaAlloc(arena, 1, 1);
    EXPECT_EQ(second, arena->bytes + 16);
    EXPECT_EQ(arena->used, 20u);
    ArenaFree(arena, first);  // ignored
    ResetArena(arena);
    EXPECT_EQ(ArenaAlloc(arena, 5, 8), arena->bytes);
}

TEST_F(CodecArenaTest, RequestsThatDoNotFitComeFromTheStack) {
    Testing::ScopedProcessLayer counting(Testing::Counter::Layer);
    struct Case {
        const char* name;
        std::size_t used;  // arena offset before the request
        std::size_t count, size;
        bool fromStack;
    };
    // A request must be smaller than the room left: with 64 bytes free, 16 * 4 = 64 goes to the
    // stack and 15 * 4 = 60 stays in the arena.
    const Case cases[] = {
        {"the whole arena", 0, kCodecArenaSize, 1, true},
        {"exactly the room left", kCodecArenaSize - 64, 16, 4, true},
        {"one step less than the room left", kCodecArenaSize - 64, 15, 4, false},
        {"a full arena", kCodecArenaSize, 1, 1, true},
    };
    for (const Case& c : cases) {
        // Setting the offset directly stands for earlier allocations.
        arena->used = c.used;
        void* block = ArenaAlloc(arena, c.count, c.size);
        ASSERT_NE(block, nullptr) << c.name;
        EXPECT_EQ(!InArena(arena, block), c.fromStack) << c.name;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << c.name;
        if (c.fromStack) {
            // The stack is asked for the rounded size too, so the single byte of the last case is
            // a block of 4.
            EXPECT_EQ(Memory::GetSize(block), static_cast<std::int64_t>((c.count * c.size + 3) / 4 * 4)) << c.name;
        }
        ArenaFree(arena, block);
    }
    // Three of the four cases go to the stack; the free of the arena block must not get there.
    EXPECT_EQ(Testing::counter.allocations, 3);
    EXPECT_EQ(Testing::counter.frees, 3);
}

TEST_F(CodecArenaTest, OverflowingRequestsAreRefused) {
    // The product here is one more than SIZE_MAX and would wrap to 0. In the next request the
    // product fits, but rounding it up to a multiple of 4 would wrap.
    EXPECT_EQ(ArenaAlloc(arena, SIZE_MAX / 2 + 1, 2), nullptr);
    EXPECT_EQ(ArenaAlloc(arena, SIZE_MAX, 1), nullptr);
    EXPECT_EQ(arena->used, 0u);
}

TEST_F(CodecArenaTest, EachThreadHasItsOwnArena) {
    EXPECT_EQ(ThreadLocalStorage::GetCodecArena(), arena);
    CodecArena* other = nullptr;
    // Joining first makes the pointer ready to read. It is compared but not followed, since the
    // arena's thread has ended.
    std::thread([&other] { other = ThreadLocalStorage::GetCodecArena(); }).join();
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, arena);
}

TEST_F(CodecArenaTest, CodecCallbacksUseTheArena) {
    void* zlib = ZlibAlloc(nullptr, 4, 4);  // null opaque: the calling thread's arena
    EXPECT_TRUE(InArena(arena, zlib));
    ZlibFree(nullptr, zlib);
    void* bzip2 = Bzip2Alloc(arena, 2, 8);
    EXPECT_TRUE(InArena(arena, bzip2));
    Bzip2Free(arena, bzip2);
    // bzip2 passes its counts as signed integers, so a negative one must be refused before it
    // turns into a huge size.
    EXPECT_EQ(Bzip2Alloc(arena, -1, 8), nullptr);
    void* lzma = LzmaAlloc(nullptr, 100);
    EXPECT_TRUE(InArena(arena, lzma));
    LzmaFree(nullptr, lzma);
    // As large as the whole arena, so it comes from the stack, and the free through the same
    // callback has to return it there.
    void* big = LzmaAlloc(nullptr, kCodecArenaSize);
    EXPECT_FALSE(InArena(arena, big));
    LzmaFree(nullptr, big);
}

}  // namespace
}  // namespace Quillmar::AllocatorStacks
