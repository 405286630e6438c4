/*
 * Checks the trailer's byte format, the block arithmetic behind a storage file's size, and the
 * comparison of stream versions. Encoding and decoding are tested against fixed bytes, and the
 * layout is tested at the limits of its 32-bit counts.
 */
#include "archive/storage/StorageTrailer.h"

#include "archive/storage/Bitfield.h"

#include <gtest/gtest.h>

#include <climits>

namespace Quillmar::Storage {
namespace {

TEST(StorageTrailer, EncodesTheLittleEndianLayout) {
    const auto bytes = EncodeTrailer({-7, 0x0102030405060708ULL, 16384});
    // The magic fills bytes 0 to 3, the format version 4 to 7, the stream version 8 to 11, the
    // data size 12 to 19 and the block size 20 to 23. -7 is 0xFFFFFFF9, stored from F9 upward, and
    // 16384 is 0x4000.
    const std::uint8_t expected[kTrailerSize] = {'p', 't', 'v', '3', 3, 0, 0, 0, 0xF9, 0xFF, 0xFF, 0xFF,
                                                 8,   7,   6,   5,   4, 3, 2, 1, 0,    0x40, 0,    0};
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected));
    const auto decoded = DecodeTrailer(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->streamVersion, -7);
    EXPECT_EQ(decoded->dataSize, 0x0102030405060708ULL);
    EXPECT_EQ(decoded->blockSize, 16384u);
}

TEST(StorageTrailer, RefusesWrongMagicVersionAndBlockSize) {
    struct Case {
        const char* name;
        std::size_t at;
        std::uint8_t value;
    };
    // Each case changes one byte of a valid trailer. Byte 7 turns version 3 into 0x01000003, so
    // the whole number is compared. Byte 21 holds the 0x40 of 16384, and clearing it makes the
    // block size 0.
    const Case cases[] = {{"magic", 0, 'P'},
                          {"magic end", 3, '2'},
                          {"version 2", 4, 2},
                          {"version high byte", 7, 1},
                          {"block size 0", 21, 0}};
    for (const Case& c : cases) {
        auto bytes = EncodeTrailer({1, 100, 16384});
        bytes[c.at] = c.value;
        EXPECT_FALSE(DecodeTrailer(bytes)) << c.name;
    }
}

TEST(StorageLayout, SizesAndRefusals) {
    struct Case {
        std::uint64_t dataSize;
        std::uint32_t blockSize;
        bool valid;
        std::int32_t blocks;
        std::int32_t bitfieldBytes;
    };
    // No data is valid and has no blocks. The largest size fills kMaxBits blocks, and one byte
    // more would need another. For ~0 with block size 0x7FFFFFFF, rounding up by adding blockSize
    // - 1 would wrap to a tiny number, so the refusal must not depend on that sum.
    const Case cases[] = {
        {0, 16384, true, 0, 0},
        {1, 16384, true, 1, 1},
        {16384, 16384, true, 1, 1},
        {16385, 16384, true, 2, 1},
        {8 * 16384, 16384, true, 8, 1},
        {8 * 16384 + 1, 16384, true, 9, 2},
        {Bitfield::kMaxBits * 16384ULL, 16384, true, static_cast<std::int32_t>(Bitfield::kMaxBits), 0x0FFFFFFF},
        {Bitfield::kMaxBits * 16384ULL + 1, 16384, false, 0, 0},
        {1ULL << 62, 16384, false, 0, 0},
        {~0ULL, 16384, false, 0, 0},
        {~0ULL, 0x7FFFFFFF, false, 0, 0},
        {100, 0, false, 0, 0},
        {100, 0x80000000u, false, 0, 0},
    };
    for (const Case& c : cases) {
        const auto layout = StorageLayout::Of(c.dataSize, c.blockSize);
        ASSERT_EQ(layout.has_value(), c.valid) << c.dataSize << " / " << c.blockSize;
        if (!layout) continue;
        EXPECT_EQ(layout->blockCount, c.blocks) << c.dataSize;
        EXPECT_EQ(layout->bitfieldSize, c.bitfieldBytes) << c.dataSize;
        EXPECT_EQ(layout->TotalSize(), c.dataSize + c.bitfieldBytes + kTrailerSize);
    }
}

TEST(StorageLayout, BlockLengths) {
    const auto layout = StorageLayout::Of(2 * 16384 + 100, 16384);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->BlockLength(0), 16384u);
    EXPECT_EQ(layout->BlockLength(2), 100u);
    // Indexes outside the layout have length 0, negative ones included.
    EXPECT_EQ(layout->BlockLength(3), 0u);
    EXPECT_EQ(layout->BlockLength(-1), 0u);
}

TEST(StorageTrailer, StreamVersionsCompareByAbsoluteValue) {
    struct Case {
        std::int32_t a, b;
        bool same;
    };
    // INT_MIN has no positive counterpart in 32 bits, so it matches itself but not INT_MAX.
    const Case cases[] = {{7, 7, true},
                          {-7, 7, true},
                          {7, -7, true},
                          {7, 8, false},
                          {0, 0, true},
                          {INT_MIN, INT_MIN, true},
                          {INT_MIN, INT_MAX, false},
                          {-INT_MAX, INT_MAX, true}};
    for (const Case& c : cases) EXPECT_EQ(SameStreamVersion(c.a, c.b), c.same) << c.a << " " << c.b;
}

}  // namespace
}  // namespace Quillmar::Storage
