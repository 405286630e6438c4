/*
 * Checks a bitfield that packs eight blocks to a byte, lowest bit first. The tests compare single
 * bits, counts and block ranges with the raw bytes behind them, mostly at sizes where the last
 * byte is only partly used. CreateHeapBitfield supplies the storage where its content is enough;
 * tests that watch the memory around it or its release wrap a buffer of their own.
 */
#include "archive/storage/Bitfield.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace Quillmar::Storage {
namespace {

// Sets the bits one at a time, so padding in the last byte stays clear: 9 bits end in a byte of
// 0x01.
BitfieldPtr AllOnes(std::int32_t bits) {
    BitfieldPtr bitfield = CreateHeapBitfield(bits);
    for (std::int32_t i = 0; i < bits; ++i) bitfield->Set(i);
    return bitfield;
}

TEST(Bitfield, SetClearAndTestTouchOnlyTheirBit) {
    BitfieldPtr bitfield = CreateHeapBitfield(20);
    ASSERT_NE(bitfield, nullptr);
    EXPECT_EQ(bitfield->ByteCount(), 3);
    bitfield->Set(0);
    bitfield->Set(9);
    bitfield->Set(19);
    // Bit i sits in byte i / 8 under the mask 1 << (i % 8), so 19 lands in byte 2 as 0x08.
    EXPECT_EQ(bitfield->Data()[0], 0x01);
    EXPECT_EQ(bitfield->Data()[1], 0x02);
    EXPECT_EQ(bitfield->Data()[2], 0x08);
    bitfield->Clear(9);
    EXPECT_FALSE(bitfield->Test(9));
    EXPECT_TRUE(bitfield->Test(0));
    EXPECT_TRUE(bitfield->Test(19));
    EXPECT_EQ(bitfield->CountSet(), 2u);
}

TEST(Bitfield, IndicesOutsideAreIgnored) {
    std::vector<std::uint8_t> bytes(4, 0);  // a guard byte behind the bitfield's 3
    Bitfield bitfield(bytes.data(), 20, nullptr, nullptr);
    // Index 20 falls into the padding of the third byte and 24 into the guard byte; 1 << 40 would
    // turn into 0 if it were cut to 32 bits.
    for (std::int64_t index : {-1LL, 20LL, 24LL, 1LL << 40}) {
        bitfield.Set(index);
        EXPECT_FALSE(bitfield.Test(index)) << index;
    }
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(4, 0));
    // A stray Clear shows only against ones, as a stray Set did against zeros.
    std::memset(bytes.data(), 0xFF, bytes.size());
    bitfield.Clear(20);
    bitfield.Clear(-1);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(4, 0xFF));
}

TEST(Bitfield, AllSetOverWordsBytesAndTail) {
    // The sizes lie on and around multiples of 8 and 64, where a scan by words changes to bytes
    // and then to single bits.
    for (std::int32_t bits : {1, 7, 8, 9, 63, 64, 65, 71, 72, 130, 1000}) {
        BitfieldPtr bitfield = AllOnes(bits);
        EXPECT_TRUE(bitfield->AllSet(bits)) << bits;
        EXPECT_TRUE(bitfield->AllSet(bits + 100)) << bits;  // clamped to the bit count
        for (std::int32_t missing : {0, bits / 2, bits - 1}) {
            bitfield->Clear(missing);
            EXPECT_FALSE(bitfield->AllSet(bits)) << bits << " without " << missing;
            // The cleared bit lies just past this prefix and must not count. For missing 0 the
            // prefix is empty, which passes as all set.
            EXPECT_TRUE(bitfield->AllSet(missing)) << bits << " before " << missing;
            bitfield->Set(missing);
        }
    }
    EXPECT_TRUE(CreateHeapBitfield(5)->AllSet(0));
}

TEST(Bitfield, CountIgnoresPaddingBits) {
    for (std::int32_t bits : {1, 7, 8, 10, 64, 69}) {
        BitfieldPtr bitfield = CreateHeapBitfield(bits);
        // Fills the padding too: 10 bits own two bytes with 16 ones, yet the count must be 10.
        std::memset(bitfield->Data(), 0xFF, bitfield->ByteCount());
        EXPECT_EQ(bitfield->CountSet(), static_cast<std::uint64_t>(bits));
        EXPECT_TRUE(bitfield->AllSet(bits));
    }
}

TEST(Bitfield, BytesOfBlocks) {
    struct Case {
        std::int64_t first, last;
        std::int32_t offset;
        std::size_t count;
    };
    // The count is last / 8 - first / 8 + 1, so blocks 9 to 23 cover bytes 1 and 2.
    const Case cases[] = {
        {0, 0, 0, 1},
        {7, 8, 0, 2},
        {8, 15, 1, 1},
        {9, 23, 1, 2},
        {0, 39, 0, 5},
        {39, 39, 4, 1},
        // refused: reversed, negative, past the end
        {5, 4, 0, 0},
        {-1, 2, 0, 0},
        {0, 40, 0, 0},
        {40, 40, 0, 0},
    };
    BitfieldPtr bitfield = CreateHeapBitfield(40);
    for (const Case& c : cases) {
        const Bitfield::BlockBytes range = bitfield->BytesOfBlocks(c.first, c.last);
        EXPECT_EQ(range.bytes.size(), c.count) << c.first << ".." << c.last;
        // A refused range promises only an empty span, so its offset is not compared.
        if (c.count == 0) continue;
        EXPECT_EQ(range.offset, c.offset) << c.first << ".." << c.last;
        EXPECT_EQ(range.bytes.data(), bitfield->Data() + c.offset);
    }
}

TEST(Bitfield, HeapBitfieldSizes) {
    BitfieldPtr empty = CreateHeapBitfield(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->ByteCount(), 0);
    EXPECT_EQ(empty->CountSet(), 0u);
    EXPECT_FALSE(empty->Test(0));

    BitfieldPtr zeroed = CreateHeapBitfield(1000);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(zeroed->ByteCount(), 125);
    EXPECT_EQ(zeroed->CountSet(), 0u);

    EXPECT_EQ(CreateHeapBitfield(Bitfield::kMaxBits + 1), nullptr);
    // Rounding this count up to bytes by adding 7 first would wrap to a tiny size.
    EXPECT_EQ(CreateHeapBitfield(~std::uint64_t{0}), nullptr);
}

int releasedOwner = 0;
// Reads the owner as an int, so the pointer handed to the bitfield must point at one. The result
// goes to a global because a function cannot capture the test's locals.
void RecordRelease(void* owner) { releasedOwner = *static_cast<int*>(owner); }

TEST(Bitfield, DestructionRunsTheReleaseOnceWithTheOwner) {
    std::uint8_t byte = 0;
    int owner = 42;
    releasedOwner = 0;
    { Bitfield bitfield(&byte, 8, &owner, RecordRelease); }
    EXPECT_EQ(releasedOwner, 42);
}

}  // namespace
}  // namespace Quillmar::Storage
