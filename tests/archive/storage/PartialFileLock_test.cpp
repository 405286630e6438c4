// The ".lock" companion, the lazy bitfield commits and storage files shared
// between processes.

#include "archive/storage/PartialFile.h"

#include "archive/storage/LocalityFactory.h"
#include "archive/storage/SharedLocalityFactory.h"
#include "tests/archive/storage/support/StorageFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace Quillmar::Storage {
namespace {

using Testing::ChildProcess;
using Testing::FakeClock;
using Testing::Pattern;
using Testing::StorageTest;

// Exercises how several openers of one storage file get along. The first becomes the holder, which
// owns the lock file and writes presence bits to disk; a later opener is read-only until the
// holder is gone. Bits wait in memory until the commit interval passes, CommitPendingBits is
// called or the file closes, so the tests compare DiskBitfield at each stage. The last tests
// switch to shared-memory bitfields and put the second opener in a child process.
constexpr CoreTime kSecond = 1000000000;

class PartialFileLockTest : public StorageTest {
protected:
    // Ten blocks need a two-byte bitfield, lowest bit first: block 0 is 0x01 in the first byte,
    // while blocks 8 and 9 are 0x01 and 0x02 in the second.
    static constexpr std::uint64_t D = 10 * S;
};

TEST_F(PartialFileLockTest, SecondOpenerIsReadOnlyAndOnlyTheHolderRemovesTheLock) {
    auto holder = Open(D);
    ASSERT_NE(holder, nullptr);
    EXPECT_FALSE(holder->IsReadOnly());
    EXPECT_TRUE(std::filesystem::exists(lockPath));

    auto reader = Open(D);
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->IsReadOnly());
    ASSERT_TRUE(WriteBlocks(*reader, 2 * S, S)) << "data writes still happen";
    EXPECT_TRUE(reader->CommitPendingBits());
    EXPECT_EQ(DiskBitfield(D), (std::vector<std::uint8_t>{0, 0})) << "a reader never writes the bitfield";
    reader.reset();
    EXPECT_TRUE(std::filesystem::exists(lockPath));

    ASSERT_TRUE(WriteBlocks(*holder, S, S));
    ASSERT_TRUE(holder->CommitPendingBits());
    // 0x02 is block 1 alone. Block 2, written through the reader, would add 0x04, but the holder
    // commits just the bits it knows of.
    EXPECT_EQ(DiskBitfield(D), (std::vector<std::uint8_t>{0x02, 0}));
    holder.reset();
    EXPECT_FALSE(std::filesystem::exists(lockPath));
}

TEST_F(PartialFileLockTest, FailedOpenLeavesAnotherHoldersLock) {
    auto holder = Open(D);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(Open(D + S), nullptr) << "the stored layout is another's";
    EXPECT_TRUE(std::filesystem::exists(lockPath));
    ASSERT_TRUE(WriteBlocks(*holder, 0, S));
    EXPECT_TRUE(holder->CommitPendingBits());
    EXPECT_EQ(DiskBitfield(D), (std::vector<std::uint8_t>{0x01, 0}));
}

// A reader becomes the holder without being reopened, by the time its next write and commit are
// done. The condition is that the holder is gone, not that it has been silent for 60 seconds.
TEST_F(PartialFileLockTest, ReaderTakesTheLockOnlyOnceTheHolderIsGone) {
    auto holder = Open(D);
    auto reader = Open(D);
    ASSERT_TRUE(holder && reader);

    // A live holder that has been quiet looks stale, but keeps its lock.
    FakeClock::now += 60 * kSecond;
    ASSERT_TRUE(WriteBlocks(*reader, 3 * S, S));
    EXPECT_TRUE(reader->CommitPendingBits());
    EXPECT_TRUE(reader->IsReadOnly());
    EXPECT_EQ(DiskBitfield(D), (std::vector<std::uint8_t>{0, 0}));

    holder.reset();
    // Blocks 3 and 4 are 0x08 and 0x10, so the first commit as holder writes 0x18. Without 0x08,
    // data already in the file would count as missing.
    ASSERT_TRUE(WriteBlocks(*reader, 4 * S, S));
    EXPECT_TRUE(reader->CommitPendingBits());
    EXPECT_FALSE(reader->IsReadOnly());
    // The bytes written carry the block it wrote while it was read-only.
    EXPECT_EQ(DiskBitfield(D), (std::vector<std::uint8_t>{0x18, 0}));
    EXPECT_TRUE(std::filesystem::exists(lockPath));
    reader.reset();
    EXPECT_FALSE(std::filesystem::exists(lockPath));
}

TEST_F(PartialFileLockTest, BitsReachTheDiskLazily) {
    auto file = Open(D);
    ASSERT_NE(file, nullptr);
    const std::uint32_t opened = FakeClock::milliseconds;
    ASSERT_TRUE(WriteBlocks(*file, 0, S));
    FakeClock::milliseconds = opened + PartialFile::kCommitInterval - 1;
    ASSERT_TRUE(WriteBlocks(*file, S, S));
    EXPECT_EQ(DiskBitfield(D), (std::vector<std::uint8_t>{0, 0})) << "before the interval";
    // Exactly kCommitInterval is enough, one millisecond less was not. This write also brings out
    // the earlier bits: blocks 0 and 1 give 0x03, and block 9 is 0x02 in the second byte.
    FakeClock::milliseconds = opened + PartialFile::kCommitInterval;
    ASSERT_TRUE(WriteBlocks(*file, 9 * S, S));
    EXPECT_EQ(DiskBitfield(D), (std::vector<std::uint8_t>{0x03, 0x02})) << "once the interval passed";

    ASSERT_TRUE(WriteBlocks(*file, 2 * S, S));
    EXPECT_EQ(DiskBitfield(D), (std::vector<std::uint8_t>{0x03, 0x02})) << "the interval restarted";
    EXPECT_TRUE(file->CommitPendingBits());
    EXPECT_EQ(DiskBitfield(D), (std::vector<std::uint8_t>{0x07, 0x02}));

    ASSERT_TRUE(WriteBlocks(*file, 3 * S, S));
    file.reset();
    EXPECT_EQ(DiskBitfield(D), (std::vector<std::uint8_t>{0x0F, 0x02})) << "closing commits";
}

// The bits go from 0x00 at load to 0x01 on disk and back to 0x00 in memory. A comparison with the
// loaded state would see no change and leave block 0 marked present for the next opener.
TEST_F(PartialFileLockTest, ClearedBitsReachTheDiskAtClose) {
    {
        auto file = Open(D);
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(WriteBlocks(*file, 0, S));
        ASSERT_TRUE(file->CommitPendingBits());
        // Back to the bits it was loaded with, but the disk says otherwise.
        ASSERT_TRUE(file->MarkRangeMissing(0, S));
    }
    EXPECT_EQ(DiskBitfield(D), (std::vector<std::uint8_t>{0, 0}));
    auto file = Open(D);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->IsRangePresent(0, S));
}

class SharedStorageTest : public PartialFileLockTest {
protected:
    void SetUp() override {
        PartialFileLockTest::SetUp();
        SetLocalityFactory(NewSharedLocalityFactory());
    }
};

TEST_F(SharedStorageTest, ReaderInAnotherProcessSeesTheHoldersBits) {
    // The child waits for 'o' before it opens, which makes the parent the holder. Its return value
    // reaches the parent through Join: 10 to 16 tell which step failed, 0 is success.
    ChildProcess child([&](const ChildProcess::Channel& channel) {
        char byte;
        if (!channel.Wait(byte)) return 10;
        auto reader = Open(D);
        if (reader == nullptr || !reader->IsReadOnly()) return 11;
        if (!reader->IsRangePresent(S, S)) return 12;  // from the holder's memory, not yet on disk
        channel.Signal('r');
        if (!channel.Wait(byte)) return 13;
        std::vector<std::uint8_t> data(S);
        if (!reader->IsRangePresent(3 * S, S) || !reader->Read(data.data(), 3 * S, S)) return 14;
        if (data != Pattern(3 * S, S)) return 15;
        if (!reader->CommitPendingBits()) return 16;
        return 0;
    });
    auto holder = Open(D);
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(WriteBlocks(*holder, S, S));
    child.Signal('o');
    char byte = 0;
    ASSERT_TRUE(child.Wait(byte));
    // Block 3 is written after the reader has opened and checked once, so the reader must notice a
    // bit that was set later.
    ASSERT_TRUE(WriteBlocks(*holder, 3 * S, S));
    child.Signal('w');
    EXPECT_EQ(child.Join(), 0);
    EXPECT_FALSE(holder->IsReadOnly());
}

TEST_F(SharedStorageTest, KilledHolderLeavesOnlyWhatReachedTheDisk) {
    ChildProcess child([&](const ChildProcess::Channel& channel) {
        auto holder = Open(D);
        if (holder == nullptr || holder->IsReadOnly()) return 10;
        if (!WriteBlocks(*holder, S, S) || !holder->CommitPendingBits()) return 11;
        if (!WriteBlocks(*holder, 2 * S, S)) return 12;  // in shared memory only
        return channel.ReadyForKill();
    });
    // SIGKILL runs no destructors, so there is no closing commit for block 2 and nobody removes
    // the lock file. The negative number tells death by signal from an exit code.
    ASSERT_EQ(child.KillOnceReady(), -SIGKILL);
    EXPECT_TRUE(std::filesystem::exists(lockPath)) << "a killed holder cannot remove it";

    auto file = Open(D);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->IsReadOnly()) << "the kernel dropped the dead holder's lock";
    EXPECT_TRUE(file->IsRangePresent(S, S));
    EXPECT_FALSE(file->IsRangePresent(2 * S, S)) << "the dead holder's shared bits are not the truth";
    file.reset();
    EXPECT_FALSE(std::filesystem::exists(lockPath));
}

TEST_F(SharedStorageTest, NoFactoryMeansNoOpenButSafeRelease) {
    auto file = Open(D);
    ASSERT_NE(file, nullptr);
    // Removing the factory stops new opens, while the file already open must still be able to
    // release its bitfield.
    ResetLocalityFactory();
    EXPECT_EQ(Open(D), nullptr);
    file.reset();  // its bitfield is freed without a factory
}

}  // namespace
}  // namespace Quillmar::Storage
