/*
 * Checks the arithmetic and the decoding of stored file data on small literal inputs, without
 * building an archive. The tests go in the order a reader needs the steps: how many sectors a file
 * has, where the sector table puts them, whether their checksums agree, and how a sector is
 * expanded. The last test covers raw data chunks and whether a block with its chunk digests fits
 * inside the archive. The tests share no state beyond the Words helper.
 */
#include "archive/kvr/KvrLayout.h"

#include <gtest/gtest.h>

#include <cstring>

#include "archive/kvr/KvrCipher.h"

namespace Quillmar::Kvr {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Lays the words out low byte first, as the tables are stored: Words({12}) gives 0C 00 00 00.
Bytes Words(std::initializer_list<std::uint32_t> words) {
    Bytes bytes;
    for (std::uint32_t w : words)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    return bytes;
}

TEST(SectorLayout, CountsSectorsAndTheirLengths) {
    constexpr std::uint32_t S = 512;
    const struct {
        std::uint64_t size;
        std::uint64_t n;
        std::uint32_t last;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {S - 1, 1, S - 1}, {S, 1, S}, {S + 1, 2, 1}, {4 * S, 4, S}, {4 * S + 1, 5, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(SectorCount(c.size, S, false), c.n) << c.size;
        // With no sectors, c.n - 1 would wrap round to a huge index, so the empty file is left
        // out.
        if (c.n > 0) {
            EXPECT_EQ(SectorLength(c.size, S, c.n - 1), c.last) << c.size;
        }
        // The last argument says the file is stored whole: one sector whatever the size, but still
        // none for an empty file.
        EXPECT_EQ(SectorCount(c.size, S, true), c.size == 0 ? 0u : 1u) << c.size;
    }
    // Three sectors need four offsets, and a fifth is read in case a checksum table follows: 5 * 4
    // = 20 bytes. The read is cut to the stored size when that is smaller.
    EXPECT_EQ(SectorTableReadSize(3, 1000), 20u);
    EXPECT_EQ(SectorTableReadSize(3, 18), 18u);
}

TEST(SectorLayout, ParsesTablesAndRefusesBrokenOnes) {
    constexpr std::uint32_t S = 512;
    // Two sectors of a 600-byte file: 512 and 88 real bytes.
    const struct {
        const char* name;
        Bytes table;
        std::uint64_t stored;
        SectorTableError error;
    } cases[] = {
        {"n + 1 entries", Words({12, 100, 150}), 150, SectorTableError::kNone},
        {"n + 2 entries end a checksum table", Words({16, 100, 150, 158}), 158, SectorTableError::kNone},
        {"not strictly increasing", Words({12, 100, 100}), 150, SectorTableError::kNotIncreasing},
        {"decreasing", Words({12, 100, 90}), 150, SectorTableError::kNotIncreasing},
        {"first entry inside the table", Words({8, 100, 150}), 150, SectorTableError::kStart},
        {"an entry past the stored size", Words({12, 100, 151}), 150, SectorTableError::kPastStoredSize},
        {"a sector stored longer than its real length", Words({12, 100, 189}), 189, SectorTableError::kSectorTooLong},
        {"a first sector longer than 512", Words({12, 525, 530}), 530, SectorTableError::kSectorTooLong},
        {"a checksum table longer than 4 n", Words({16, 100, 150, 159}), 159, SectorTableError::kChecksumTable},
        {"a checksum entry missing", Words({16, 100, 150}), 150, SectorTableError::kTooShort},
    };
    // The first entry is the size of the table itself, 12 for three words or 16 for four, and the
    // gaps are the stored sector lengths. So {12, 100, 189} gives the second sector 89 bytes where
    // only 88 are real, {12, 525, 530} gives the first 513, and 159 - 150 = 9 exceeds the 8 bytes
    // that two checksums take.
    for (const auto& c : cases) {
        SectorTable table;
        EXPECT_EQ(ParseSectorTable(c.table, 2, 600, S, c.stored, table), c.error) << c.name;
    }
    SectorTable table;
    ASSERT_EQ(ParseSectorTable(Words({16, 100, 150, 158}), 2, 600, S, 158, table), SectorTableError::kNone);
    // The fourth entry is not a sector offset: it is kept apart as checksumEnd, so offsets still
    // holds n + 1 values.
    EXPECT_EQ(table.offsets, (std::vector<std::uint32_t>{16, 100, 150}));
    EXPECT_TRUE(table.hasChecksums);
    EXPECT_EQ(table.checksumEnd, 158u);
    EXPECT_EQ(ParseSectorTable({}, 0, 0, S, 0, table), SectorTableError::kTooShort) << "a zero-length file";
}

TEST(SectorLayout, ChecksumsStartAtZeroAndZeroChecksNothing) {
    const Bytes data = {1, 2, 3};
    // Adler-32 from 0: a = 6, b = 1 + 3 + 6 = 10.
    EXPECT_EQ(SectorChecksum(data), (10u << 16) | 6u);
    EXPECT_EQ(SectorChecksum({}), 0xFFFFFFFFu) << "a sum of 0 is stored as 0xFFFFFFFF";
    // A recorded 0 means there is no checksum, so it matches whatever the data is. That is why a
    // computed 0 has to be stored as another value.
    EXPECT_TRUE(ChecksumMatches(0, data));
    EXPECT_FALSE(ChecksumMatches(1, data));

    std::vector<std::uint32_t> sums;
    ASSERT_TRUE(DecodeChecksumTable(Words({7, 8}), 2, sums));
    EXPECT_EQ(sums, (std::vector<std::uint32_t>{7, 8}));
    EXPECT_FALSE(DecodeChecksumTable(Words({7, 8, 9}), 2, sums)) << "longer than 4 n";
    EXPECT_FALSE(DecodeChecksumTable({}, 2, sums));
}

// The arguments are the area, the real length, the stored length, the flags, an optional key and
// the recorded checksum. Stored bytes sit at the end of the area and the result fills it from the
// front.
TEST(SectorLayout, DecodesSectorsInPlace) {
    const Bytes plain(100, 'q');
    // Raw: as long as the real length; deciphered first when a key is given.
    Bytes area = plain;
    const std::uint32_t key = 77;
    CipherWords(area, key);
    // Taken over the plain bytes, so for this raw sector the check only succeeds after
    // deciphering.
    const std::uint32_t sum = SectorChecksum(plain);
    EXPECT_EQ(DecodeSectorInPlace(area.data(), 100, 100, kFlagCompressed, &key, sum), SectorError::kNone);
    EXPECT_EQ(area, plain);

    // A bad checksum, unless the recorded one is 0.
    area = plain;
    area[5] ^= 1;
    EXPECT_EQ(DecodeSectorInPlace(area.data(), 100, 100, kFlagCompressed, nullptr, sum), SectorError::kChecksum);
    area = plain;
    area[5] ^= 1;
    EXPECT_EQ(DecodeSectorInPlace(area.data(), 100, 100, kFlagCompressed, nullptr, 0), SectorError::kNone);

    // DCL imploded sector (flag 0x100 alone) at the end of its area.
    const Bytes imploded = {0x00, 0x04, 0x82, 0x24, 0x25, 0x8f, 0x80, 0x7f};
    // The 8 stored bytes occupy 5 to 12 of the area, and the 13 decoded bytes overwrite them from
    // position 0.
    area.assign(13, 0);
    std::memcpy(area.data() + 13 - imploded.size(), imploded.data(), imploded.size());
    ASSERT_EQ(DecodeSectorInPlace(area.data(), 13, 8, kFlagImploded, nullptr, 0), SectorError::kNone);
    EXPECT_EQ(std::string(area.begin(), area.end()), "AIAIAIAIAIAIA");

    // Shorter than the real length with no way to expand it, or decoding to the wrong length.
    area.assign(14, 0);
    std::memcpy(area.data() + 14 - imploded.size(), imploded.data(), imploded.size());
    EXPECT_EQ(DecodeSectorInPlace(area.data(), 14, 8, kFlagImploded, nullptr, 0), SectorError::kDecode);
    EXPECT_EQ(DecodeSectorInPlace(area.data(), 14, 8, 0, nullptr, 0), SectorError::kDecode);
    EXPECT_EQ(DecodeSectorInPlace(area.data(), 8, 9, kFlagCompressed, nullptr, 0), SectorError::kDecode);
}

TEST(Chunks, CoverTheStoredDataAndMustLieInTheArchive) {
    std::uint64_t data, count;
    // 2500 stored bytes in chunks of 1000 make three, the last one partly filled. The file size of
    // 9000 plays no part while something is stored.
    ASSERT_TRUE(ChunkLayout(2500, 9000, 1000, data, count));
    EXPECT_EQ(data, 2500u);
    EXPECT_EQ(count, 3u);
    ASSERT_TRUE(ChunkLayout(0, 2000, 1000, data, count));
    EXPECT_EQ(data, 2000u) << "nothing stored: the file size";
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(ChunkLayout(10, 10, 0, data, count));
    EXPECT_FALSE(ChunkLayout(10, 10, kMaxRawChunkSize + 1, data, count));

    KvrBlock block;
    block.position = 100;
    block.storedSize = 50;
    block.fileSize = 80;
    EXPECT_TRUE(BlockInsideArchive(block, 150, 0));
    EXPECT_FALSE(BlockInsideArchive(block, 149, 0));
    // The 50 stored bytes make two chunks of 25, whose digests of 16 bytes each follow the data,
    // so the block ends at 100 + 50 + 32 = 182.
    EXPECT_TRUE(BlockInsideArchive(block, 150 + 32, 25));
    EXPECT_FALSE(BlockInsideArchive(block, 150 + 31, 25));
    // Adding 50 to this position would wrap round to 39, which a plain sum compared with 150 would
    // accept.
    block.position = ~std::uint64_t{0} - 10;
    EXPECT_FALSE(BlockInsideArchive(block, 150, 0)) << "no wrap-around";
}

}  // namespace
}  // namespace Quillmar::Kvr
