/*
 * Checks a single storage file from creation to reopening: its layout on disk, which writes it
 * accepts, and how it answers questions about present and missing ranges. The file holds the data,
 * then one bit per block, then a trailer, and a block counts as present only as a whole. Aligned
 * writes set bits at once, while unaligned pieces are collected until they cover a block. The
 * tables of cases concentrate on block boundaries, the short last block, and offsets that would
 * wrap around 64 bits.
 */
#include "archive/storage/PartialFile.h"

#include "tests/archive/storage/support/StorageFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace Quillmar::Storage {
namespace {

using Testing::Pattern;
using Testing::ReadWholeFileBytes;
using Testing::StorageTest;
using Testing::WriteWholeFile;

class PartialFileTest : public StorageTest {};

TEST_F(PartialFileTest, NewFileGetsAnEmptyBitfieldAndATrailer) {
    for (std::uint64_t dataSize : {1ULL, 16384ULL, 16385ULL, 100000ULL, 8 * 16384ULL + 1}) {
        // An earlier round's file has a different stored size, and an open with another size would
        // be refused.
        std::filesystem::remove(path);
        auto file = Open(dataSize, 5);
        ASSERT_NE(file, nullptr) << dataSize;
        EXPECT_FALSE(file->IsReadOnly());
        EXPECT_FALSE(file->IsAllPresent());
        EXPECT_EQ(file->GetBlockSize(), S);
        EXPECT_EQ(file->GetPresentBytes(), 0u);
        EXPECT_EQ(file->Params().targetSize, StorageLayout::Of(dataSize, S)->TotalSize());
        // Closing comes before the raw read because the lock file is expected to be gone
        // afterwards.
        file.reset();

        const std::vector<std::uint8_t> raw = ReadWholeFileBytes(path);
        // Both divisions round up. With 16384-byte blocks, 8 * 16384 + 1 bytes make 9 blocks, and
        // 9 bits take 2 bytes.
        const std::uint64_t blocks = (dataSize + S - 1) / S;
        const std::uint64_t bitfieldBytes = (blocks + 7) / 8;
        ASSERT_EQ(raw.size(), dataSize + bitfieldBytes + kTrailerSize) << dataSize;
        for (std::uint64_t i = 0; i < bitfieldBytes; ++i) EXPECT_EQ(raw[dataSize + i], 0) << dataSize;
        const auto trailer =
            DecodeTrailer(std::span<const std::uint8_t, kTrailerSize>(raw.end() - kTrailerSize, kTrailerSize));
        ASSERT_TRUE(trailer);
        EXPECT_EQ(trailer->dataSize, dataSize);
        EXPECT_EQ(trailer->blockSize, S);
        EXPECT_EQ(trailer->streamVersion, 5);
        EXPECT_FALSE(std::filesystem::exists(lockPath)) << "the holder removes its lock file";
    }
}

// A file of exactly the data size, with no bitfield or trailer, is taken as finished content.
// Opening it appends both, here one bitfield byte for four blocks, and the data in front stays
// unchanged.
TEST_F(PartialFileTest, PlainFileOfTheDataSizeIsComplete) {
    const std::uint64_t dataSize = 3 * S + 10;
    std::filesystem::create_directories(folder / "data");
    WriteWholeFile(path, Pattern(0, dataSize));
    auto file = Open(dataSize);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->IsAllPresent());
    // A complete file reports its exact size. Once a block is missing, the short last block is
    // counted as a full S instead, as the check further down shows.
    EXPECT_EQ(file->GetPresentBytes(), dataSize);
    std::vector<std::uint8_t> content(dataSize);
    ASSERT_TRUE(file->Read(content.data(), 0, dataSize));
    EXPECT_EQ(content, Pattern(0, dataSize));
    file.reset();
    EXPECT_EQ(ReadWholeFileBytes(path).size(), dataSize + 1 + kTrailerSize);

    // Opened again, the appended header is read back.
    file = Open(dataSize);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->IsAllPresent());

    // The header's whole bytes of ones hold no phantom blocks.
    ASSERT_TRUE(file->MarkRangeMissing(0, 1));
    EXPECT_FALSE(file->IsAllPresent());
    EXPECT_EQ(file->GetPresentBytes(), 3u * S);
    std::vector<std::uint8_t> block(S);
    EXPECT_FALSE(file->Read(block.data(), 0, S));
}

TEST_F(PartialFileTest, OutOfOrderWritesSurviveAReopen) {
    const std::uint64_t dataSize = 10 * S + 500;
    {
        auto file = Open(dataSize);
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(WriteBlocks(*file, 7 * S, S));
        EXPECT_TRUE(WriteBlocks(*file, 10 * S, 500));
        EXPECT_TRUE(WriteBlocks(*file, 2 * S, 2 * S));
        EXPECT_TRUE(WriteBlocks(*file, 0, S));
    }
    auto file = Open(dataSize);
    ASSERT_NE(file, nullptr);
    const std::vector<bool> present = {true, false, true, true, false, false, false, true, false, false, true};
    for (std::size_t block = 0; block < present.size(); ++block) {
        EXPECT_EQ(file->IsRangePresent(block * S, 1), present[block]) << block;
        // Both ends of each block are probed. The last block ends at dataSize, not at a multiple
        // of S.
        const std::uint64_t blockEnd = std::min<std::uint64_t>((block + 1) * S, dataSize);
        EXPECT_EQ(file->IsRangePresent(blockEnd - 1, 1), present[block]) << block;
    }
    struct Span {
        std::uint64_t offset, length;
        bool present;
    };
    // One missing block makes the whole range absent, and Read then refuses it. {2 * S - 1, 2}
    // takes the last byte of missing block 1 and the first of present block 2; {10 * S, 501} fails
    // for one byte past the end.
    const Span spans[] = {
        {0, S, true},          {0, S + 1, false},          {2 * S, 2 * S, true},
        {2 * S - 1, 2, false}, {3 * S + 10, S - 10, true}, {7 * S + 5, S - 5, true},
        {7 * S, S + 1, false}, {10 * S, 500, true},        {10 * S + 499, 1, true},
        {10 * S, 501, false},  {0, dataSize, false},
    };
    for (const Span& span : spans) {
        EXPECT_EQ(file->IsRangePresent(span.offset, span.length), span.present) << span.offset << "+" << span.length;
        std::vector<std::uint8_t> buffer(span.length);
        EXPECT_EQ(file->Read(buffer.data(), span.offset, span.length), span.present);
        if (span.present) {
            EXPECT_EQ(buffer, Pattern(span.offset, span.length));
        }
    }
    // The short last block counts as a whole block.
    EXPECT_EQ(file->GetPresentBytes(), 5u * S);
    EXPECT_FALSE(file->IsAllPresent());
}

// An offset must lie on a block boundary, and the length must be whole blocks or end exactly at
// the content's end. A zero length is accepted at any offset up to and including the end, aligned
// or not.
TEST_F(PartialFileTest, WriteAcceptsWholeBlocksOnly) {
    const std::uint64_t dataSize = 4 * S + 100;
    auto file = Open(dataSize);
    ASSERT_NE(file, nullptr);
    struct Case {
        const char* name;
        std::uint64_t offset;
        std::uint32_t length;
        bool accepted;
    };
    // In the wrapping case the sum of offset and length comes out as S - 11, which a plain
    // comparison with dataSize would let through.
    const Case cases[] = {
        {"one block", S, S, true},
        {"two blocks", 2 * S, 2 * S, true},
        {"unaligned offset", S + 1, S, false},
        {"unaligned length inside", 0, S + 100, false},
        {"final short block", 4 * S, 100, true},
        {"blocks up to the end", 3 * S, S + 100, true},
        {"short length at an inner offset", 0, 100, false},
        {"past the end", 4 * S, 101, false},
        {"past the end, whole blocks", 4 * S, S, false},
        {"offset past the end", 5 * S, S, false},
        {"length 0 at the end", dataSize, 0, true},
        {"length 0 inside, unaligned", 7, 0, true},
        {"length 0 past the end", dataSize + 1, 0, false},
        {"wrapping offset", ~0ULL - 10, S, false},
    };
    const std::vector<std::uint8_t> data(2 * S + 100, 0x5A);
    for (const Case& c : cases) EXPECT_EQ(file->Write(data.data(), c.offset, c.length), c.accepted) << c.name;
    // Block 0 is touched by refused and empty cases alone, while the accepted ones together cover
    // blocks 1 to 4.
    EXPECT_FALSE(file->IsRangePresent(0, 1)) << "refused and empty writes set no bit";
    EXPECT_TRUE(file->IsRangePresent(S, dataSize - S));
}

TEST_F(PartialFileTest, RangeQueriesStayWithinTheContent) {
    const std::uint64_t dataSize = 6 * S + 100;
    auto file = Open(dataSize);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(WriteBlocks(*file, S, 2 * S));    // blocks 1, 2
    ASSERT_TRUE(WriteBlocks(*file, 6 * S, 100));  // short block 6

    // An empty range is present wherever it starts, even far past the end. A range with any byte
    // outside the content is not.
    EXPECT_TRUE(file->IsRangePresent(0, 0));
    EXPECT_TRUE(file->IsRangePresent(~0ULL, 0));
    EXPECT_FALSE(file->IsRangePresent(6 * S, 101));
    EXPECT_FALSE(file->IsRangePresent(~0ULL - 5, 10));
    EXPECT_FALSE(file->IsRangePresent(dataSize, 1));

    struct Count {
        std::uint64_t offset, length, bytes;
    };
    // Here bytes are counted exactly, so the short block adds 100 and not S. {S - 10, 20} has 10
    // bytes in missing block 0 and 10 in block 1. {6 * S + 50, 1000} is cut at the end to 50, and
    // a start past the end gives 0.
    const Count counts[] = {
        {0, 0, 0},          {0, dataSize, 2 * S + 100}, {S + 10, 20, 20},
        {S - 10, 20, 10},   {2 * S + 5, S, S - 5},      {6 * S + 50, 1000, 50},
        {dataSize, 100, 0}, {~0ULL - 5, 10, 0},         {0, ~0ULL, 2 * S + 100},
    };
    for (const Count& c : counts)
        EXPECT_EQ(file->CountPresentBytes(c.offset, c.length), c.bytes) << c.offset << "+" << c.length;

    // Out of range marks change nothing and touch nothing outside the bitfield.
    EXPECT_TRUE(file->MarkRangeMissing(0, 0));
    EXPECT_TRUE(file->MarkRangeMissing(dataSize, 100));
    EXPECT_TRUE(file->MarkRangeMissing(~0ULL - 5, 10));
    EXPECT_TRUE(file->IsRangePresent(S, 2 * S));
    // The length is cut at the content's end instead of wrapping, and block 2 is cleared whole
    // although the range starts 5 bytes into it. Block 1 is all that remains.
    EXPECT_TRUE(file->MarkRangeMissing(2 * S + 5, ~0ULL));
    EXPECT_TRUE(file->IsRangePresent(S, S));
    EXPECT_FALSE(file->IsRangePresent(2 * S, 1));
    EXPECT_FALSE(file->IsRangePresent(6 * S, 1));
    EXPECT_EQ(file->GetPresentBytes(), static_cast<std::uint64_t>(S));
}

TEST_F(PartialFileTest, MissingRunsAndAlignment) {
    const std::uint64_t dataSize = 8 * S + 100;  // blocks 0..8, block 8 short
    auto file = Open(dataSize);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(WriteBlocks(*file, 0, 2 * S));  // 0, 1
    ASSERT_TRUE(WriteBlocks(*file, 5 * S, S));  // 5

    struct Missing {
        std::uint64_t offset, length;
        bool result;
        BlockRun run;
    };
    // The result is false when the run stops before the range does, so more blocks may follow: {0,
    // dataSize} yields 2 to 4 and stops at present block 5. It is true when the run reaches the
    // range's end or nothing is missing. A start inside a block is moved back, as 3 * S + 7
    // becomes 3 * S.
    const Missing missing[] = {
        {0, 2 * S, true, {0, 0, 0}},                     // all present
        {0, dataSize, false, {2 * S, 3 * S, 3}},         // 2..4, ended by 5
        {3 * S + 7, S, true, {3 * S, 2 * S, 2}},         // run reaching the range's end
        {6 * S, 10 * S, true, {6 * S, 2 * S + 100, 3}},  // clamped at the content's end
        {0, 0, true, {0, 0, 0}},
        {dataSize, S, true, {0, 0, 0}},
    };
    for (const Missing& m : missing) {
        // The nonzero start values show that a call with nothing missing really writes zeros.
        BlockRun run{1, 2, 3};
        EXPECT_EQ(file->FirstMissingBlock(m.offset, m.length, run), m.result) << m.offset;
        EXPECT_EQ(run.offset, m.run.offset) << m.offset;
        EXPECT_EQ(run.length, m.run.length) << m.offset;
        EXPECT_EQ(run.count, m.run.count) << m.offset;
    }

    struct Skip {
        ByteRange in;
        bool result;
        ByteRange out;
    };
    // The start moves forward past present blocks while the range's end stays put. {10, 3 * S}
    // ends at 3 * S + 10, so from 2 * S there are S + 10 bytes left. False means that nothing is
    // left to fetch, and a range outside the content is not altered.
    const Skip skips[] = {
        {{10, 3 * S}, true, {2 * S, S + 10}}, {{0, 2 * S}, false, {2 * S, 0}}, {{5 * S + 1, S - 1}, false, {6 * S, 0}},
        {{3 * S, 10}, true, {3 * S, 10}},     {{0, 0}, false, {0, 0}},         {{dataSize, 5}, false, {dataSize, 5}},
    };
    for (const Skip& s : skips) {
        ByteRange range = s.in;
        EXPECT_EQ(file->SkipPresentBlocks(range), s.result) << s.in.offset;
        EXPECT_EQ(range.offset, s.out.offset) << s.in.offset;
        EXPECT_EQ(range.length, s.out.length) << s.in.offset;
    }

    struct Measure {
        ByteRange in;
        bool result;
        std::uint64_t length;
    };
    // The offset stays and the length is replaced by the distance to the end of the missing run,
    // rounded up to a block boundary. From 2 * S + 10, a request for 100 bytes grows to S - 10,
    // the rest of block 2. A present first block gives false and length 0.
    const Measure measures[] = {
        {{2 * S + 10, 100}, true, S - 10},  // may end past the given end, at a boundary
        {{2 * S, 3 * S}, true, 3 * S},
        {{2 * S, 10 * S}, true, 3 * S},        // stops at present block 5
        {{6 * S, 10 * S}, true, 2 * S + 100},  // ends at the content's end
        {{S, S}, false, 0},
        {{dataSize, S}, false, 0},
    };
    for (const Measure& m : measures) {
        ByteRange range = m.in;
        EXPECT_EQ(file->MeasureMissingRun(range), m.result) << m.in.offset;
        EXPECT_EQ(range.offset, m.in.offset);
        EXPECT_EQ(range.length, m.length) << m.in.offset;
    }

    struct Align {
        BlockRun in;
        BlockRun out;
    };
    // The range grows outward to whole blocks and is cut at the content's end; the incoming count
    // is ignored. {S - 1, 2} touches one byte in each of blocks 0 and 1, so it becomes {0, 2 * S,
    // 2}. An empty or outside range keeps its offset and gets length 0.
    const Align aligns[] = {
        {{10, 0, 9}, {10, 0, 0}},
        {{10, 20, 0}, {0, S, 1}},
        {{S - 1, 2, 0}, {0, 2 * S, 2}},
        {{7 * S + 5, 10 * S, 0}, {7 * S, S + 100, 2}},
        {{8 * S + 99, 1, 0}, {8 * S, 100, 1}},
        {{dataSize, 10, 0}, {dataSize, 0, 0}},
        {{0, ~0ULL, 0}, {0, dataSize, 9}},
    };
    for (const Align& a : aligns) {
        BlockRun run = a.in;
        file->AlignToBlocks(run);
        EXPECT_EQ(run.offset, a.out.offset) << a.in.offset << "+" << a.in.length;
        EXPECT_EQ(run.length, a.out.length) << a.in.offset << "+" << a.in.length;
        EXPECT_EQ(run.count, a.out.count) << a.in.offset << "+" << a.in.length;
    }
}

TEST_F(PartialFileTest, MarkWrittenCountsPositionsNotBytes) {
    const std::uint64_t dataSize = 4 * S + 1000;  // block 4 is 1000 bytes
    struct Piece {
        std::uint64_t offset;
        std::uint32_t length;
    };
    struct Case {
        const char* name;
        std::vector<Piece> writes;
        std::vector<bool> present;  // blocks 0..4
    };
    // A block becomes present once each of its positions has been written, whatever the byte
    // total. Writing one half twice adds up to S but leaves the other half open, and {0, 99} with
    // {100, S - 100} never covers byte 99. The piece from S / 2 of length 2 * S + 10 fills block 1
    // whole, the second half of block 0 and the first S / 2 + 10 bytes of block 2.
    const Case cases[] = {
        {"same half twice", {{0, S / 2}, {0, S / 2}}, {false, false, false, false, false}},
        {"both halves", {{S / 2, S / 2}, {0, S / 2}}, {true, false, false, false, false}},
        {"overlapping pieces", {{100, S / 2}, {0, 200}, {S / 2, S / 2}}, {true, false, false, false, false}},
        {"a gap of one byte", {{0, 99}, {100, S - 100}}, {false, false, false, false, false}},
        {"head, whole blocks, tail", {{S / 2, 2 * S + 10}}, {false, true, false, false, false}},
        {"head and tail completed",
         {{S / 2, 2 * S + 10}, {0, S / 2}, {2 * S + S / 2 + 10, S / 2 - 10}},
         {true, true, true, false, false}},
        {"short last block", {{4 * S + 500, 500}, {4 * S, 500}}, {false, false, false, false, true}},
        {"short last block at once", {{4 * S, 1000}}, {false, false, false, false, true}},
        {"past the end refused", {{4 * S, 1001}}, {false, false, false, false, false}},
        {"empty", {{S, 0}}, {false, false, false, false, false}},
    };
    int round = 0;
    for (const Case& c : cases) {
        // Each case has its own file, so bits from one cannot satisfy the next.
        const std::string at = (folder / ("marked" + std::to_string(round++))).string();
        auto file = OpenAt(at, dataSize);
        ASSERT_NE(file, nullptr);
        for (const Piece& piece : c.writes) {
            const std::vector<std::uint8_t> data = Pattern(piece.offset, piece.length);
            file->WriteUnaligned(data.data(), piece.offset, piece.length);
        }
        for (std::size_t block = 0; block < c.present.size(); ++block)
            EXPECT_EQ(file->IsRangePresent(block * S, 1), c.present[block]) << c.name << ", block " << block;
    }
}

// The first half of block 0 is written through one object and the second half through another.
// Until then the block stays missing, yet the record of the first half has to outlive the object
// that wrote it.
TEST_F(PartialFileTest, UnfinishedBlocksCarryOverToTheNextObject) {
    const std::uint64_t dataSize = 2 * S;
    const std::vector<std::uint8_t> data = Pattern(0, S);
    {
        auto file = Open(dataSize);
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(file->WriteUnaligned(data.data(), 0, S / 2));
    }
    auto file = Open(dataSize);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->IsRangePresent(0, 1));
    ASSERT_TRUE(file->WriteUnaligned(data.data() + S / 2, S / 2, S / 2));
    EXPECT_TRUE(file->IsRangePresent(0, S));
}

TEST_F(PartialFileTest, MatchesPathSizeAndVersion) {
    auto file = Open(1000, 4);
    ASSERT_NE(file, nullptr);
    std::string backslashed = path;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    EXPECT_TRUE(file->Matches(path, 1000, 4));
    EXPECT_TRUE(file->Matches(backslashed, 1000, 4));
    EXPECT_FALSE(file->Matches(path, 1001, 4));
    // The sign of the version matters in this comparison, unlike in SameStreamVersion, where 4 and
    // -4 would be equal.
    EXPECT_FALSE(file->Matches(path, 1000, -4));
    EXPECT_FALSE(file->Matches(path + "x", 1000, 4));
}

// The size is refused before anything is created on disk, so neither a data file nor a lock file
// is left behind. With 16384-byte blocks, 1 << 62 bytes would need 2^48 bits.
TEST_F(PartialFileTest, RefusesSizesNoBitfieldCanHold) {
    EXPECT_EQ(Open(~0ULL), nullptr);
    EXPECT_EQ(Open(1ULL << 62), nullptr);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(lockPath));
}

}  // namespace
}  // namespace Quillmar::Storage
