/*
 * Checks how the hash, block and extended tables are encoded and decoded, and how a name is looked
 * up in a decoded hash table. Encoded tables go straight back through the decoders, both raw and
 * compressed, and are then cut or stretched to reach the size errors. Block entries and high words
 * are joined into full positions. Lookup works on tables laid out by hand around the start slot of
 * one name, so each probing rule is met on its own.
 */
#include "archive/kvr/KvrTables.h"

#include <gtest/gtest.h>

#include "archive/kvr/KvrCipher.h"

namespace Quillmar::Kvr {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The entry carries the two check hashes only. The hash that picks the starting slot is not
// stored, so a test has to put the entry in the right place itself.
HashEntry EntryFor(const char* name, std::uint32_t block, std::uint16_t locale = 0, std::uint8_t platform = 0) {
    return {KvrNameHash(name, HashType::kCheck1), KvrNameHash(name, HashType::kCheck2), locale, platform, 0, block};
}

TEST(HashTable, DecodesRawAndCompressedAndChecksBlockIndexes) {
    std::vector<HashEntry> table(8);
    table[1] = EntryFor("a", 0);
    table[2] = EntryFor("b", 1);
    table[2].reserved = 0x5A;
    table[3].blockIndex = kHashDeleted;
    for (bool compress : {false, true}) {
        const Bytes stored = EncodeHashTable(table, compress);
        // Eight entries of 16 bytes take 128 raw, and the decoder tells the two forms apart by
        // that length.
        EXPECT_EQ(stored.size() < 128, compress);
        std::vector<HashEntry> decoded;
        // Starts with the opposite value, so the check below fails if the decoder leaves the flag
        // untouched.
        bool compressed = !compress;
        ASSERT_EQ(DecodeHashTable(stored, 8, 2, decoded, compressed), TableError::kNone);
        EXPECT_EQ(compressed, compress);
        EXPECT_EQ(decoded[2].check1, table[2].check1);
        EXPECT_EQ(decoded[2].reserved, 0) << "the reserved byte is cleared";
        EXPECT_EQ(decoded[3].blockIndex, kHashDeleted);
        // A block index equal to the block count points past the block table.
        EXPECT_EQ(DecodeHashTable(stored, 8, 1, decoded, compressed), TableError::kBlockIndex);
    }

    const Bytes raw = EncodeHashTable(table, false);
    std::vector<HashEntry> decoded;
    bool compressed;
    Bytes longer = raw;
    longer.resize(raw.size() + 16);
    // 144 bytes exceed the raw size of 128 and cannot be a compressed form either. The 40 bytes of
    // garbage are shorter, so they are taken as compressed and fail there instead.
    EXPECT_EQ(DecodeHashTable(longer, 8, 2, decoded, compressed), TableError::kSize);
    EXPECT_EQ(DecodeHashTable({}, 8, 2, decoded, compressed), TableError::kSize);
    Bytes garbage(40, 0x33);
    EXPECT_EQ(DecodeHashTable(garbage, 8, 2, decoded, compressed), TableError::kDecompress);
    // A few stored bytes cannot claim a table of millions of entries.
    EXPECT_EQ(DecodeHashTable(garbage, 1u << 20, 2, decoded, compressed), TableError::kSize);
}

TEST(BlockTable, RoundTripsAndTakesHighWords) {
    const std::vector<BlockEntry> entries = {{0x100, 10, 20, kFlagExists | kFlagCompressed},
                                             {0xFFFFFFF0, 5, 5, kFlagExists}};
    for (bool compress : {false, true}) {
        std::vector<BlockEntry> decoded;
        bool compressed;
        ASSERT_EQ(DecodeBlockTable(EncodeBlockTable(entries, compress), 2, decoded, compressed), TableError::kNone);
        EXPECT_EQ(decoded[1].position, 0xFFFFFFF0u);
        EXPECT_EQ(decoded[0].flags, kFlagExists | kFlagCompressed);
    }
    std::vector<std::uint16_t> high;
    ASSERT_EQ(DecodeExtendedTable(EncodeExtendedTable(std::vector<std::uint16_t>{0, 3}), 2, high), TableError::kNone);
    const auto blocks = BuildBlocks(entries, high);
    EXPECT_EQ(blocks[0].position, 0x100u);
    // The high word 3 goes above the 32-bit position: 3 * 2^32 + 0xFFFFFFF0.
    EXPECT_EQ(blocks[1].position, 0x3FFFFFFF0u);
    EXPECT_EQ(blocks[1].md5, Digest{});
    // Two entries need 4 bytes.
    EXPECT_EQ(DecodeExtendedTable(Bytes(3), 2, high), TableError::kSize);
}

TEST(Lookup, ProbesFromTheNameStart) {
    constexpr std::uint32_t count = 8;
    const std::uint32_t start = HashStartIndex("name", count);
    // Counts from the slot where the probe for "name" begins and wraps at the table's end, so the
    // cases hold wherever the hash places it.
    const auto at = [start](std::uint32_t step) { return (start + step) % count; };
    // Slots not listed keep a default entry, which is an empty one and stops a probe.
    const auto table = [](std::initializer_list<std::pair<std::uint32_t, HashEntry>> placed) {
        std::vector<HashEntry> t(count);
        for (const auto& [index, entry] : placed) t[index] = entry;
        return t;
    };
    // Has the check hashes of the very name looked up, so only its deleted marker keeps it from
    // matching.
    HashEntry deleted = EntryFor("name", kHashDeleted);
    HashEntry other = EntryFor("other", 5);
    HashEntry filler = EntryFor("filler", 6);

    const struct {
        const char* name;
        std::vector<HashEntry> table;
        std::uint16_t locale;
        std::uint8_t platform;
        // A slot in the hash table, not a block index, or -1 when nothing fits; signed for that
        // reason.
        std::int64_t expected;
    } cases[] = {
        {"at its start", table({{at(0), EntryFor("name", 1)}}), 0, 0, at(0)},
        {"an exact locale beats the neutral one before it",
         table({{at(0), EntryFor("name", 1)}, {at(1), EntryFor("name", 2, 0x407)}}), 0x407, 0, at(1)},
        {"the neutral one when the locale is missing", table({{at(0), EntryFor("name", 1)}}), 0x409, 0, at(0)},
        {"another locale only: not found", table({{at(0), EntryFor("name", 1, 0x40C)}}), 0x407, 0, -1},
        {"neutral platform with the exact locale", table({{at(0), EntryFor("name", 1, 0x407, 0)}}), 0x407, 2, at(0)},
        {"another platform only: not found", table({{at(0), EntryFor("name", 1, 0, 3)}}), 0, 2, -1},
        {"a deleted entry is skipped and the probe goes on",
         table({{at(0), deleted}, {at(1), other}, {at(2), EntryFor("name", 1)}}), 0, 0, at(2)},
        {"an empty entry ends the probe", table({{at(0), other}, {at(2), EntryFor("name", 1)}}), 0, 0, -1},
        {"wraps at the end of the table",
         table({{at(0), other},
                {at(1), filler},
                {at(2), filler},
                {at(3), filler},
                {at(4), filler},
                {at(5), filler},
                {at(6), filler},
                {at(7), EntryFor("name", 1)}}),
         0, 0, at(7)},
        {"a full table without the name ends back at the start",
         table({{0, other}, {1, other}, {2, other}, {3, other}, {4, other}, {5, other}, {6, other}, {7, other}}), 0, 0,
         -1},
    };
    // An exact locale is preferred even when a neutral entry comes first, so the probe must go on
    // past a usable match. In the full table no empty entry stops it, and it has to give up after
    // one round of eight slots.
    for (const auto& c : cases) EXPECT_EQ(LookupName(c.table, "name", c.locale, c.platform), c.expected) << c.name;
    EXPECT_EQ(LookupName(table({{at(0), EntryFor("name", 1)}}), "NAME", 0, 0), at(0)) << "case folded";
}

}  // namespace
}  // namespace Quillmar::Kvr
