// The kinds of storage file an entry's "type" selects, the fillers that
// have no file, the streaming entry in its partial storage file and the
// errno-like codes of core errors.

#include "core/log/Log.h"
#include "engine/storage/StorageError.h"
#include "engine/storage/StorageFileFactory.h"
#include "engine/storage/StreamingStorageFile.h"
#include "tests/engine/storage/support/StorageTestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace Quillmar::Torrent::Rasterbar {
namespace {

using StorageTest::Exists;
using StorageTest::Pattern;

TEST(StorageError, CoreErrorsMapToErrnoCodes) {
    // Several core errors share one code: 3 and 4 both give 13, while 5, 6, 7, 9 and 8009 give 5.
    // Core error 8 maps to 0 just as 0 does, so the mapped code alone cannot tell those two apart.
    const std::pair<std::int32_t, int> cases[] = {{0, 0},   {8, 0}, {1, 17}, {2, 2}, {3, 13}, {4, 13},
                                                  {11, 28}, {5, 5}, {6, 5},  {7, 5}, {9, 5},  {8009, 5}};
    for (const auto& [core, code] : cases) EXPECT_EQ(MapCoreErrorToErrno(core), code) << "core error " << core;
}

class StorageFileKindTest : public ::testing::Test {
protected:
    StorageEntry Entry(std::string type, std::vector<std::string> tags = {}, std::int64_t size = 40000) {
        return StorageEntry{folder / "Content/entry.dat", size, std::move(type), std::move(tags), 3};
    }

    // all_of is true for an empty list, so an entry without tags is accepted. {"hd", "de"} is
    // refused because of "de" alone.
    static bool AcceptOnlyHd(std::span<const std::string> tags) {
        return std::all_of(tags.begin(), tags.end(), [](const std::string& tag) { return tag == "hd"; });
    }

    StorageTest::TemporaryFolder folder;
};

TEST_F(StorageFileKindTest, TypeSelectsTheKind) {
    struct Case {
        const char* type;
        std::vector<std::string> tags;
        int kind;
        bool fileOnDisk;
    };
    // The types vary in case to show that the match ignores it. In these rows tags matter to
    // streaming entries only: "de" turns STREAMING into a dummy, yet leaves Alignment and patch as
    // they are. A type that is neither streaming nor alignment, such as patch, ends up loose.
    const Case cases[] = {
        {"streaming", {"hd"}, kStorageStreaming, true},
        {"Streaming", {}, kStorageStreaming, true},
        {"STREAMING", {"hd", "de"}, kStorageDummy, false},  // a tag the application refuses
        {"alignment", {}, kStorageAlignment, false},
        {"Alignment", {"de"}, kStorageAlignment, false},
        {"loose", {}, kStorageLoose, true},
        {"", {}, kStorageLoose, true},
        {"patch", {"de"}, kStorageLoose, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // A file left by an earlier row would count as this row's: the first row leaves one, and
        // the STREAMING row expects none.
        std::filesystem::remove_all(folder / "Content");
        std::unique_ptr<StorageFile> file = CreateStorageFile(Entry(c.type, c.tags), nullptr, &AcceptOnlyHd);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->GetType(), c.kind);
        EXPECT_EQ(file->GetSize(), 40000);
        EXPECT_EQ(file->GetPath(), folder / "Content/entry.dat");
        EXPECT_EQ(file->GetName(), file->GetPath());
        const bool anyFile = Exists(folder / "Content/entry.dat") || Exists(folder / "Content/entry.dat.part");
        EXPECT_EQ(anyFile, c.fileOnDisk);
    }
}

// Alignment entries always hold their zeros; refused streaming entries never
// hold anything, so their pieces are never taken as present.
TEST_F(StorageFileKindTest, FillersReadZerosAndDiscardWrites) {
    for (const char* type : {"alignment", "streaming"}) {
        SCOPED_TRACE(type);
        std::unique_ptr<StorageFile> file = CreateStorageFile(Entry(type, {"refused"}, 1000), nullptr, &AcceptOnlyHd);
        const bool alignment = file->GetType() == kStorageAlignment;
        // Starts as a pattern, so the zeros checked later must have been put there by Read.
        std::vector<char> data = Pattern(300, 1);
        std::uint32_t length = 300;
        EXPECT_TRUE(file->Write(900, data.data(), length));
        // The length goes in and comes out, so it is set again before the next call. A read of 300
        // bytes at 900 would end at 1200, past the entry's 1000, which leaves 100.
        length = 300;
        EXPECT_TRUE(file->Read(900, data.data(), length));
        EXPECT_EQ(length, 100u);  // lowered to the entry's end
        EXPECT_TRUE(std::all_of(data.begin(), data.begin() + 100, [](char c) { return c == 0; }));
        EXPECT_EQ(file->HasRange(0, 1000), alignment);
        EXPECT_EQ(file->HasRange(5, 1), alignment);
        EXPECT_TRUE(file->IsFinished());
        EXPECT_FALSE(Exists(folder / "Content"));
    }
}

TEST_F(StorageFileKindTest, StreamingEntryKeepsItsBlocksInThePartialStorageFile) {
    constexpr std::int64_t kSize = 40000;
    std::unique_ptr<StorageFile> file = CreateStorageFile(Entry("streaming", {}, kSize), nullptr, nullptr);
    ASSERT_NE(file, nullptr);
    const std::vector<char> content = Pattern(kSize, 6);
    // A block that straddles the entry's start arrives in two parts, the
    // entry's last block is short.
    struct Write {
        std::int64_t offset, length;
    };
    // The ranges come out of order and leave no gap: 16384 to 32768, 0 to 5000, 5000 to 16384,
    // then the last 7232 bytes up to 40000.
    for (const Write& w : {Write{16384, 16384}, Write{0, 5000}, Write{5000, 11384}, Write{32768, kSize - 32768}}) {
        auto length = static_cast<std::uint32_t>(w.length);
        ASSERT_TRUE(file->Write(w.offset, content.data() + w.offset, length)) << w.offset;
    }
    EXPECT_TRUE(file->IsFinished());
    std::vector<char> back(kSize);
    std::uint32_t length = kSize;
    ASSERT_TRUE(file->Read(0, back.data(), length));
    EXPECT_EQ(back, content);

    // These 100 bytes lie inside the block from 16384 to 32768, so that block no longer counts as
    // held, while the block before it is untouched.
    file->ClearRange(20000, 100);
    EXPECT_FALSE(file->HasRange(16384, 16384));
    EXPECT_TRUE(file->HasRange(0, 16384));
    file->CommitVerified(0, kSize);
    file.reset();

    const std::vector<char> disk = StorageTest::ReadBytes(folder / "Content/entry.dat");
    // The content comes first and more than 24 bytes follow it, the last 24 beginning with "ptv3".
    // The size check is an assertion because the iterators below would run outside a shorter
    // vector.
    ASSERT_GT(disk.size(), static_cast<std::size_t>(kSize) + 24);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), disk.begin()));
    EXPECT_EQ(std::string(disk.end() - 24, disk.end() - 20), "ptv3");
}

// A storage file that cannot be opened is tried again for about a minute;
// the abort flag ends those retries within a second, so that the disk
// thread and the shutdown do not wait for them.
TEST_F(StorageFileKindTest, AbortEndsTheStreamingOpenRetries) {
    std::filesystem::create_directories(folder / "Content/entry.dat");  // a folder cannot be opened
    const std::string logFolder = folder / "logs/";
    ASSERT_TRUE(Log::SetChannelOption(0, Log::kOptionBaseDirectory, logFolder.c_str()));
    std::atomic<bool> abort{false};
    QlmStorageProgressCallback callback(&abort);
    // Sets the flag from outside while Init blocks this thread, late enough for the retries to
    // have begun. The thread holds a reference to abort, so it is joined before abort goes out of
    // scope.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        abort = true;
    });
    const auto start = std::chrono::steady_clock::now();
    StreamingStorageFile file(folder / "Content/entry.dat", 40000, 3);
    EXPECT_FALSE(file.Init(&callback));
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_LT(took, std::chrono::milliseconds(300 + 1000));
    Log::CloseIdleFilesNow(0);
    // The log folder vanishes with the fixture, so later tests must not keep logging there.
    Log::SetChannelOption(0, Log::kOptionBaseDirectory, nullptr);
}

TEST_F(StorageFileKindTest, StreamingFileThatCannotBeMadeIsLogged) {
    StorageTest::WriteBytes(folder / "Content", Pattern(1, 1));  // a file where the folder belongs
    const std::string logFolder = folder / "logs/";
    ASSERT_TRUE(Log::SetChannelOption(0, Log::kOptionBaseDirectory, logFolder.c_str()));
    // The size needs more than 32 bits; its low 32 bits are 5, the second number in the brackets
    // of the expected line.
    EXPECT_EQ(CreateStorageFile(Entry("streaming", {}, 0x100000005LL), nullptr, nullptr), nullptr);
    Log::CloseIdleFilesNow(0);
    Log::SetChannelOption(0, Log::kOptionBaseDirectory, nullptr);

    const std::vector<char> log = StorageTest::ReadBytes(logFolder + kStorageErrorLog);
    const std::string expected =
        "Failed to initialize streaming storage file: " + (folder / "Content/entry.dat") + " (3 - 5)\n";
    const std::string text(log.begin(), log.end());
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

}  // namespace
}  // namespace Quillmar::Torrent::Rasterbar
