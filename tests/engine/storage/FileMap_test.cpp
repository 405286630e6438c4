// The file map: entries by offset, ranges that span entries, piece presence
// and the file index of each entry.

#include "engine/storage/FileMap.h"
#include "tests/engine/storage/support/StorageTestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Quillmar::Torrent::Rasterbar {
namespace {

using StorageTest::Exists;
using StorageTest::Pattern;

// Builds a FileMap over five small entries in a temporary folder and checks how offsets within
// pieces lead to the files behind them. The fixture builds the map before each test, and the tests
// fill it through WritePiece, which takes its bytes from TorrentBytes, so a later read can be
// compared with the same source. Written data first lives in a ".part" file; CommitPiece and then
// FinalizeFile turn it into the final file, in that order.
constexpr std::int64_t kPiece = 16384;

// Entries: empty "a", "b" (0..20000), an alignment filler (20000..49152,
// all of piece 2), "c" (49152..89152), empty "d". Six pieces, the last
// 7232 bytes long.
class FileMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        entries = {
            {folder / "T/a", 0, "", {}, 0},
            {folder / "T/b", 20000, "loose", {}, 0},
            {folder / "T/alignment", 29152, "alignment", {}, 0},
            {folder / "T/c", 40000, "", {}, 0},
            {folder / "T/d", 0, "", {}, 0},
        };
        // The total must come to 20000 + 29152 + 40000 = 89152, the filler counted like a file. A
        // failed ASSERT here keeps the test body from running on a half-built map.
        std::int64_t total = 0;
        ASSERT_TRUE(map.Build(entries, total, nullptr, nullptr));
        ASSERT_EQ(total, kTotal);
    }

    // The torrent's bytes: the files' patterns, zeros for the filler.
    std::vector<char> TorrentBytes(std::int64_t position, std::int64_t length) const {
        // Each file has its own seed, 1 for "b" and 2 for "c", and its pattern counts from the
        // file's own start, so bytes taken from the wrong entry or offset show up. For piece 1
        // (16384..32768) the first 3616 bytes are the tail of "b" and the rest stay zero.
        std::vector<char> bytes(static_cast<std::size_t>(length), 0);
        for (std::int64_t i = 0; i < length; ++i) {
            const std::int64_t at = position + i;
            if (at < 20000)
                bytes[i] = Pattern(1, 1, at)[0];
            else if (at >= 49152)
                bytes[i] = Pattern(1, 2, at - 49152)[0];
        }
        return bytes;
    }

    int WritePiece(std::int64_t piece) {
        // PieceSize keeps the last piece to its 7232 bytes; a full kPiece would run past the
        // torrent's end.
        const std::vector<char> bytes = TorrentBytes(piece * kPiece, map.PieceSize(piece));
        return map.WriteRange(static_cast<std::uint32_t>(bytes.size()), piece, 0, bytes.data());
    }

    static constexpr std::int64_t kTotal = 89152;
    // Declared before the map, so it is destroyed after it: the map goes first, while the folder
    // its paths lie in still exists.
    StorageTest::TemporaryFolder folder;
    std::vector<StorageEntry> entries;
    FileMap map{kPiece, 6};
};

TEST_F(FileMapTest, EntriesOfSizeZeroHaveNoFile) {
    EXPECT_EQ(map.FileOf(0), nullptr);
    ASSERT_NE(map.FileOf(1), nullptr);
    EXPECT_EQ(map.FileOf(1)->GetPath(), folder / "T/b");
    EXPECT_EQ(map.FileOf(2)->GetType(), kStorageAlignment);
    EXPECT_EQ(map.FileOf(4), nullptr);
    // One past the last entry, unlike 4, which exists but is empty.
    EXPECT_EQ(map.FileOf(5), nullptr);
    EXPECT_TRUE(Exists(folder / "T/a"));  // an empty final file all the same
    EXPECT_EQ(map.PieceSize(0), kPiece);
    EXPECT_EQ(map.PieceSize(5), 7232);
    EXPECT_EQ(map.PieceSize(6), 0);
}

TEST_F(FileMapTest, RangesSpanEntries) {
    ASSERT_EQ(WritePiece(1), FileMap::kRangeDone);  // the tail of "b", then the filler
    ASSERT_EQ(WritePiece(3), FileMap::kRangeDone);  // the filler, then the head of "c"
    struct Case {
        std::int64_t piece, offset, length;
        int result;
    };
    // Bounds are judged against the piece's own size: 16000 + 1000 passes 16384, and 7000 + 300
    // passes the last piece's 7232. The read at 3000 in piece 1 starts at 19384, so it takes 616
    // bytes from "b" and 384 from the filler.
    const Case cases[] = {
        {1, 0, kPiece, FileMap::kRangeDone},       {1, 3000, 1000, FileMap::kRangeDone},  // across the end of "b"
        {3, 0, kPiece, FileMap::kRangeDone},                                              // across the start of "c"
        {2, 100, 5000, FileMap::kRangeDone},                                              // inside the filler
        {0, 0, 100, FileMap::kReadShort},                                                 // never written
        {4, 0, kPiece, FileMap::kReadShort},       {0, 16000, 1000, FileMap::kReadBeyondPiece},
        {5, 7000, 300, FileMap::kReadBeyondPiece}, {5, -1, 10, FileMap::kReadBeyondPiece},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "piece " << c.piece << " at " << c.offset << "+" << c.length);
        std::vector<char> buffer(static_cast<std::size_t>(c.length));
        ASSERT_EQ(map.ReadRange(static_cast<std::uint32_t>(c.length), c.piece, c.offset, buffer.data()), c.result);
        if (c.result == FileMap::kRangeDone) {
            EXPECT_EQ(buffer, TorrentBytes(c.piece * kPiece + c.offset, c.length));
        }
    }
}

TEST_F(FileMapTest, PiecePresenceNeedsEverySegment) {
    EXPECT_TRUE(map.HasPieceData(2));  // all filler
    for (const std::int64_t piece : {0, 1, 3, 4, 5}) {
        EXPECT_FALSE(map.HasPieceData(piece)) << piece;
    }
    ASSERT_EQ(WritePiece(1), FileMap::kRangeDone);
    // Only the tail of "b" had to be written; the filler part of the piece counts as present
    // without a write.
    EXPECT_TRUE(map.HasPieceData(1));
    EXPECT_FALSE(map.HasPieceData(0));  // "b" only from 16384 on
    ASSERT_EQ(WritePiece(5), FileMap::kRangeDone);
    EXPECT_TRUE(map.HasPieceData(5));
    EXPECT_FALSE(map.HasPieceData(6));

    map.ClearPiece(1);
    EXPECT_FALSE(map.HasPieceData(1));
    EXPECT_TRUE(map.HasPieceData(2));
    EXPECT_TRUE(map.HasPieceData(5));
}

TEST_F(FileMapTest, FinalisingFollowsTheTorrentsFileIndex) {
    // Pieces 0 and 1 together cover all 20000 bytes of "b", and both are committed before the file
    // is finalised.
    for (const std::int64_t piece : {0, 1}) {
        ASSERT_EQ(WritePiece(piece), FileMap::kRangeDone);
        ASSERT_TRUE(map.CommitPiece(piece));
    }
    // Out of range, empty or filler: none of these may touch "b". Empty entries keep their place
    // in the index, so "b" is 1 although "a" has no file.
    for (const std::int64_t index : {-1, 0, 2, 4, 9}) map.FinalizeFile(index);
    EXPECT_FALSE(Exists(folder / "T/b"));
    map.FinalizeFile(1);
    EXPECT_EQ(StorageTest::ReadBytes(folder / "T/b"), Pattern(20000, 1));
    EXPECT_FALSE(Exists(folder / "T/b.part"));
    EXPECT_TRUE(map.HasPieceData(1));
    map.ReleaseAll();
    std::vector<char> buffer(100);
    EXPECT_EQ(map.ReadRange(100, 1, 0, buffer.data()), FileMap::kRangeDone);  // reopened
}

TEST_F(FileMapTest, FailingEntryStopsTheBuild) {
    StorageTest::WriteBytes(folder / "U", Pattern(1, 1));  // a file where a folder belongs
    entries[3].path = folder / "U/c";
    FileMap again{kPiece, 6};
    std::int64_t total = 0;
    EXPECT_FALSE(again.Build(entries, total, nullptr, nullptr));
    EXPECT_NE(again.FileOf(1), nullptr);
    EXPECT_EQ(again.FileOf(3), nullptr);
    // Sizes of the entries before the failing one; the 40000 of "c" are not added.
    EXPECT_EQ(total, 20000 + 29152);
}

}  // namespace
}  // namespace Quillmar::Torrent::Rasterbar
