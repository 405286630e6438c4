// Loose entries: which inner object an entry starts with, the merge of a
// complete journal into the final file, and what a run that ended at any
// point of the merge leaves for the next one.

#include "core/log/Log.h"
#include "engine/storage/LooseFile.h"
#include "engine/storage/LooseStorageFile.h"
#include "engine/storage/StorageError.h"
#include "tests/engine/storage/support/StorageTestFiles.h"

#include <gtest/gtest.h>

namespace Quillmar::Torrent::Rasterbar {
namespace {

using StorageTest::Exists;
using StorageTest::Pattern;
using StorageTest::ReadBytes;

constexpr std::int64_t kBlock = 16384;
constexpr std::int64_t kSize = 2 * kBlock + 7000;  // the last block is short

class LooseEntryTest : public ::testing::Test {
protected:
    std::unique_ptr<LooseStorageFile> Make(std::int64_t size = kSize) {
        auto file = std::make_unique<LooseStorageFile>(path, size);
        EXPECT_TRUE(file->Init(nullptr));
        return file;
    }

    template <class File>
    static bool WriteBlock(File& file, std::int64_t offset, unsigned seed = 1) {
        return StorageTest::WritePattern(file, offset, std::min(kBlock, kSize - offset), seed);
    }

    static std::vector<char> ReadAll(StorageFile& file) {
        std::vector<char> bytes(static_cast<std::size_t>(file.GetSize()));
        auto length = static_cast<std::uint32_t>(bytes.size());
        EXPECT_TRUE(file.Read(0, bytes.data(), length));
        return bytes;
    }

    // A journal holding the whole entry, written in the given block order.
    void WriteJournal(std::initializer_list<std::int64_t> blocks) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        LooseFile journalFile(path, kSize);
        ASSERT_TRUE(journalFile.Open(nullptr));
        for (const std::int64_t block : blocks) ASSERT_TRUE(WriteBlock(journalFile, block * kBlock));
    }

    StorageTest::TemporaryFolder folder;
    std::string path = folder / "Data/Levels/entry.pak";
    std::string journal = path + ".part";
    std::string merge = path + ".part.tmp";
};

// Verified blocks copied ahead into the merge file are kept by the merge;
// one taken back and written anew after its copy is copied again, so the
// final file holds the newer bytes; unverified ones are never copied ahead.
TEST_F(LooseEntryTest, MergeKeepsWhatWasCopiedAheadUnlessItWasTakenBack) {
    auto file = Make();
    for (const std::int64_t block : {0, 1}) ASSERT_TRUE(WriteBlock(*file, block * kBlock));
    ASSERT_TRUE(file->CommitVerified(0, 2 * kBlock));
    EXPECT_TRUE(file->CopyAhead(0, 2 * kBlock));
    EXPECT_TRUE(Exists(merge));
    EXPECT_FALSE(Exists(path));

    file->ClearRange(kBlock, kBlock);
    ASSERT_TRUE(WriteBlock(*file, kBlock, 2));
    ASSERT_TRUE(WriteBlock(*file, 2 * kBlock));
    EXPECT_TRUE(file->CopyAhead(2 * kBlock, kSize - 2 * kBlock));  // not verified: nothing copied
    ASSERT_TRUE(file->CommitVerified(kBlock, kSize - kBlock));
    EXPECT_TRUE(file->Finalize());

    std::vector<char> expected = Pattern(kSize, 1);
    const std::vector<char> second = Pattern(static_cast<std::size_t>(kBlock), 2, kBlock);
    std::copy(second.begin(), second.end(), expected.begin() + kBlock);
    EXPECT_EQ(ReadBytes(path), expected);
    EXPECT_FALSE(Exists(journal));
    EXPECT_FALSE(Exists(merge));
}

TEST_F(LooseEntryTest, MergeWritesTheRecordsInOffsetOrder) {
    auto file = Make();
    EXPECT_TRUE(Exists(journal));
    for (const std::int64_t block : {2, 0}) ASSERT_TRUE(WriteBlock(*file, block * kBlock));
    file->Finalize();  // a block is missing: nothing happens
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(file->IsFinished());

    ASSERT_TRUE(WriteBlock(*file, kBlock));
    EXPECT_TRUE(file->IsFinished());
    EXPECT_TRUE(file->Finalize());  // nothing verified yet: nothing happens
    EXPECT_FALSE(Exists(path));
    ASSERT_TRUE(file->CommitVerified(0, kSize));
    EXPECT_TRUE(file->Finalize());
    EXPECT_EQ(ReadBytes(path), Pattern(kSize, 1));
    EXPECT_FALSE(Exists(journal));
    EXPECT_FALSE(Exists(merge));
    EXPECT_FALSE(file->UsesJournal());
    EXPECT_EQ(ReadAll(*file), Pattern(kSize, 1));
    EXPECT_TRUE(file->HasRange(0, kSize));

    // Data written again goes into the final file in place.
    ASSERT_TRUE(WriteBlock(*file, kBlock, 9));
    EXPECT_EQ(ReadBytes(path).at(kBlock), Pattern(1, 9, kBlock)[0]);
}

TEST_F(LooseEntryTest, FinalFileOfTheEntrySizeIsUsedAsItIs) {
    StorageTest::WriteBytes(path, Pattern(kSize, 4));
    auto file = Make();
    EXPECT_FALSE(file->UsesJournal());
    EXPECT_FALSE(Exists(journal));
    EXPECT_TRUE(file->IsFinished());
    EXPECT_TRUE(file->HasRange(0, kSize));
    EXPECT_FALSE(file->HasRange(1, kSize));
    EXPECT_EQ(ReadAll(*file), Pattern(kSize, 4));
}

TEST_F(LooseEntryTest, EmptyEntryGetsAnEmptyFinalFile) {
    auto file = Make(0);
    EXPECT_TRUE(Exists(path));
    EXPECT_EQ(StorageTest::SizeOf(path), 0);
    EXPECT_FALSE(Exists(journal));
    EXPECT_TRUE(file->IsFinished());
}

TEST_F(LooseEntryTest, FinalFileOfAnotherSizeIsReplacedWhenFinalising) {
    StorageTest::WriteBytes(path, Pattern(100, 5));
    auto file = Make();
    EXPECT_TRUE(file->UsesJournal());
    for (const std::int64_t block : {0, 1, 2}) ASSERT_TRUE(WriteBlock(*file, block * kBlock));
    EXPECT_EQ(StorageTest::SizeOf(path), 100);
    ASSERT_TRUE(file->CommitVerified(0, kSize));
    EXPECT_TRUE(file->Finalize());
    EXPECT_EQ(ReadBytes(path), Pattern(kSize, 1));
    EXPECT_FALSE(Exists(journal));
}

TEST_F(LooseEntryTest, FolderThatCannotBeMadeFailsInit) {
    StorageTest::WriteBytes(folder / "Data", Pattern(1, 1));  // a file where the folder belongs
    LooseStorageFile file(path, kSize);
    EXPECT_FALSE(file.Init(nullptr));
}

// What a run ended by a kill at each step of the merge leaves behind, and
// what the next run makes of it: the data is whole either way, and nothing
// is left over once the entry is final.
TEST_F(LooseEntryTest, RunEndedDuringTheMergeLosesNothing) {
    struct Case {
        const char* step;
        bool journal;
        std::size_t mergeBytes;   // of the merge file; 0: none
        std::int64_t finalBytes;  // of the final file; -1: none
    };
    const Case cases[] = {
        {"merge file half written", true, kBlock, -1},
        {"merge done, old final file still there", true, kSize, 100},
        {"old final file deleted, not yet renamed", true, kSize, -1},
        {"renamed, journal not yet deleted", true, 0, kSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        std::filesystem::remove_all(folder / "Data");
        if (c.journal) WriteJournal({1, 2, 0});
        if (c.mergeBytes > 0) StorageTest::WriteBytes(merge, Pattern(c.mergeBytes, 1));
        if (c.finalBytes >= 0)
            StorageTest::WriteBytes(path, c.finalBytes == kSize ? Pattern(kSize, 1) : Pattern(c.finalBytes, 7));

        auto file = Make();
        EXPECT_TRUE(file->IsFinished());
        EXPECT_EQ(ReadAll(*file), Pattern(kSize, 1));
        ASSERT_TRUE(file->CommitVerified(0, kSize));
        EXPECT_TRUE(file->Finalize());
        EXPECT_EQ(ReadBytes(path), Pattern(kSize, 1));
        EXPECT_FALSE(Exists(journal));
        EXPECT_FALSE(Exists(merge));
    }
}

// A stop request ends a merge after the chunk in hand: the journal stays
// whole for the next run, the half-made merge goes, and the log says that
// the file is not in place (no error code: it is no disk fault).
TEST_F(LooseEntryTest, StopRequestEndsTheMerge) {
    const std::string logFolder = folder / "logs/";
    std::filesystem::create_directories(logFolder);
    ASSERT_TRUE(Log::SetChannelOption(0, Log::kOptionBaseDirectory, logFolder.c_str()));
    std::atomic<bool> abort{false};
    QlmStorageProgressCallback callback(&abort);
    auto file = std::make_unique<LooseStorageFile>(path, kSize);
    ASSERT_TRUE(file->Init(&callback));
    for (const std::int64_t block : {0, 1, 2}) ASSERT_TRUE(WriteBlock(*file, block * kBlock));
    ASSERT_TRUE(file->CommitVerified(0, kSize));
    const std::vector<char> journalBefore = ReadBytes(journal);
    abort = true;
    EXPECT_FALSE(file->Finalize());
    EXPECT_EQ(ReadBytes(journal), journalBefore);
    EXPECT_FALSE(Exists(merge));
    EXPECT_FALSE(Exists(path));
    Log::CloseIdleFilesNow(0);
    Log::SetChannelOption(0, Log::kOptionBaseDirectory, nullptr);
    const std::vector<char> log = ReadBytes(logFolder + kStorageErrorLog);
    const std::string text(log.begin(), log.end());
    EXPECT_NE(text.find("Stopped finalizing " + path + ": the program is closing; " + journal + " stays"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Failed to finalize"), std::string::npos) << text;
    abort = false;
    EXPECT_TRUE(file->Finalize());
    EXPECT_EQ(ReadBytes(path), Pattern(kSize, 1));
}

}  // namespace
}  // namespace Quillmar::Torrent::Rasterbar
