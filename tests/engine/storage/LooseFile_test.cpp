// The ".part" journal: reads across records, presence, a last record cut
// short, malformed journals, blocks written twice, failed appends and the
// stop request while reading.

#include "engine/storage/LooseFile.h"
#include "engine/storage/StorageError.h"
#include "core/error/ThreadErrorState.h"
#include "tests/engine/storage/support/StorageTestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace Quillmar::Torrent::Rasterbar {
namespace {

using StorageTest::Pattern;
using StorageTest::ReadBytes;
using StorageTest::SizeOf;

constexpr std::int64_t K = 1024;
constexpr std::int64_t kBlock = 16 * K;
constexpr std::int64_t kRecord = LooseFile::kRecordHeaderSize + kBlock;

class JournalTest : public ::testing::Test {
protected:
    std::unique_ptr<LooseFile> OpenJournal(std::int64_t size = kSize) {
        auto file = std::make_unique<LooseFile>(path, size);
        EXPECT_TRUE(file->Open(nullptr));
        return file;
    }

    static bool WriteBlock(LooseFile& file, std::int64_t offset, unsigned seed = 1, std::int64_t length = kBlock) {
        return StorageTest::WritePattern(file, offset, length, seed);
    }

    // A raw record, as the journal stores it.
    static std::vector<char> RawRecord(std::int64_t offset, std::int64_t length, std::size_t dataBytes) {
        std::vector<char> record(16 + dataBytes);
        for (int i = 0; i < 8; ++i) {
            record[i] = static_cast<char>(static_cast<std::uint64_t>(offset) >> (8 * i));
            record[8 + i] = static_cast<char>(static_cast<std::uint64_t>(length) >> (8 * i));
        }
        return record;
    }

    static std::vector<char> HeaderPart(std::vector<char> record, std::size_t bytes) {
        record.resize(bytes);
        return record;
    }

    static constexpr std::int64_t kSize = 64 * K;
    StorageTest::TemporaryFolder folder;
    std::string path = folder / "entry.bin";
    std::string journal = path + ".part";
};

TEST_F(JournalTest, RecordsAreLittleEndianHeaderThenData) {
    auto file = OpenJournal(40000);
    ASSERT_TRUE(WriteBlock(*file, 32768, 1, 40000 - 32768));
    const std::vector<char> bytes = ReadBytes(journal);
    ASSERT_EQ(bytes.size(), 16u + 7232u);
    const std::vector<char> header = RawRecord(32768, 7232, 0);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
    EXPECT_EQ(std::vector<char>(bytes.begin() + 16, bytes.end()), Pattern(7232, 1, 32768));
}

// Records at 0, 16 KiB and 48 KiB: a gap from 32 to 48 KiB.
TEST_F(JournalTest, ReadsAndPresenceAcrossRecordsAndGaps) {
    struct ReadCase {
        std::int64_t offset, length;
        bool read;
        std::int64_t delivered;
    };
    const ReadCase reads[] = {
        {8 * K, 16 * K, true, 16 * K},  // the tail of one record and the head of the next
        {0, 32 * K, true, 32 * K},     {24 * K, 16 * K, false, 8 * K},  // runs into the gap: the bytes before it
        {32 * K, 4 * K, false, 0},     {40 * K, 16 * K, false, 0},     {50 * K, 14 * K, true, 14 * K},
    };
    struct RangeCase {
        std::int64_t offset, length;
        bool present;
    };
    const RangeCase ranges[] = {
        {0, 32 * K, true},  // two records next to each other
        {16 * K, 16 * K, true}, {8 * K, 8 * K, true},   {16 * K, 32 * K, false},
        {32 * K, 1, false},     {48 * K, 16 * K, true}, {60 * K, 8 * K, false},  // past the entry's end
    };
    {
        auto file = OpenJournal();
        for (const std::int64_t offset : {0 * K, 16 * K, 48 * K}) ASSERT_TRUE(WriteBlock(*file, offset));
    }
    for (const bool reopened : {false, true}) {
        SCOPED_TRACE(reopened ? "read back from disk" : "as written");
        auto file = OpenJournal();
        if (!reopened) {
            std::filesystem::remove(journal);
            file = OpenJournal();
            for (const std::int64_t offset : {48 * K, 0 * K, 16 * K}) ASSERT_TRUE(WriteBlock(*file, offset));
        }
        EXPECT_EQ(file->Records().size(), 3u);
        for (const ReadCase& c : reads) {
            SCOPED_TRACE(testing::Message() << "read " << c.offset << "+" << c.length);
            std::vector<char> buffer(static_cast<std::size_t>(c.length));
            auto length = static_cast<std::uint32_t>(c.length);
            EXPECT_EQ(file->Read(c.offset, buffer.data(), length), c.read);
            ASSERT_EQ(length, c.delivered);
            buffer.resize(length);
            EXPECT_EQ(buffer, Pattern(length, 1, static_cast<std::size_t>(c.offset)));
        }
        for (const RangeCase& c : ranges)
            EXPECT_EQ(file->HasRange(c.offset, c.length), c.present) << c.offset << "+" << c.length;
        EXPECT_FALSE(file->IsFinished());
    }
}

TEST_F(JournalTest, EmptyJournalReadsNothing) {
    auto file = OpenJournal();
    char byte = 0;
    std::uint32_t length = 1;
    EXPECT_FALSE(file->Read(0, &byte, length));
    EXPECT_EQ(length, 1u);
    EXPECT_FALSE(file->HasRange(0, 1));
}

TEST_F(JournalTest, FinishedOnceRecordsCoverTheEntry) {
    auto file = OpenJournal(40000);
    ASSERT_TRUE(WriteBlock(*file, 32768, 1, 40000 - 32768));
    ASSERT_TRUE(WriteBlock(*file, 0));
    EXPECT_FALSE(file->IsFinished());
    ASSERT_TRUE(WriteBlock(*file, kBlock));
    EXPECT_TRUE(file->IsFinished());
    EXPECT_FALSE(file->ReadyToFinalize()) << "nothing passed its hash yet";
    ASSERT_TRUE(file->CommitVerified(0, 40000));
    EXPECT_TRUE(file->ReadyToFinalize());
}

// A stop while a record was being appended: whatever part of it reached the
// disk is cut off, and the records before it stay.
TEST_F(JournalTest, LastRecordCutShortIsCutOff) {
    struct Case {
        const char* what;
        std::vector<char> tail;
    };
    const Case cases[] = {
        {"half a header", HeaderPart(RawRecord(32 * K, kBlock, 0), 9)},
        {"a header without data", RawRecord(32 * K, kBlock, 0)},
        {"part of the data", RawRecord(32 * K, kBlock, 100)},
        {"all but one byte", RawRecord(32 * K, kBlock, kBlock - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(journal);
        {
            auto file = OpenJournal();
            ASSERT_TRUE(WriteBlock(*file, 0));
            ASSERT_TRUE(WriteBlock(*file, kBlock));
        }
        StorageTest::AppendBytes(journal, c.tail);

        auto file = OpenJournal();
        EXPECT_EQ(file->Records().size(), 2u);
        EXPECT_EQ(SizeOf(journal), 2 * kRecord);
        EXPECT_TRUE(file->HasRange(0, 2 * kBlock));
        // The next record goes where the broken one was.
        ASSERT_TRUE(WriteBlock(*file, 32 * K));
        file = OpenJournal();
        EXPECT_EQ(file->Records().size(), 3u);
        EXPECT_EQ(SizeOf(journal), 3 * kRecord);
        std::vector<char> buffer(kBlock);
        std::uint32_t length = kBlock;
        ASSERT_TRUE(file->Read(32 * K, buffer.data(), length));
        EXPECT_EQ(buffer, Pattern(kBlock, 1, 32 * K));
    }
}

TEST_F(JournalTest, MalformedJournalIsStartedAnew) {
    struct Case {
        const char* what;
        std::int64_t offset, length;
    };
    const Case cases[] = {
        {"negative offset", -kBlock, kBlock},
        {"zero length", kBlock, 0},
        {"negative length", 0, -5},
        {"past the entry's end", kSize - 100, kBlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(journal);
        {
            auto file = OpenJournal();
            ASSERT_TRUE(WriteBlock(*file, 0));
        }
        StorageTest::AppendBytes(journal, RawRecord(c.offset, c.length, kBlock));
        auto file = OpenJournal();
        EXPECT_TRUE(file->Records().empty());
        EXPECT_EQ(SizeOf(journal), 0);
        ASSERT_TRUE(WriteBlock(*file, kBlock));
        EXPECT_EQ(SizeOf(journal), kRecord);
    }
}

// Until its piece passes, the newest bytes written for a block are the
// ones that count, also when read back from disk; data that passed is kept,
// and data written after a clear is unverified again.
TEST_F(JournalTest, NewestWriteWinsUntilThePiecePasses) {
    std::vector<char> buffer(kBlock);
    auto readBlock = [&](LooseFile& f) {
        std::uint32_t length = kBlock;
        EXPECT_TRUE(f.Read(0, buffer.data(), length));
        return buffer;
    };
    auto file = OpenJournal();
    ASSERT_TRUE(WriteBlock(*file, 0, 1));
    ASSERT_TRUE(WriteBlock(*file, 0, 2));
    EXPECT_EQ(SizeOf(journal), 2 * kRecord);
    EXPECT_EQ(readBlock(*file), Pattern(kBlock, 2));
    EXPECT_EQ(readBlock(*OpenJournal()), Pattern(kBlock, 2));

    ASSERT_TRUE(file->CommitVerified(0, kBlock));
    ASSERT_TRUE(WriteBlock(*file, 0, 3));
    EXPECT_EQ(SizeOf(journal), 2 * kRecord + LooseFile::kRecordHeaderSize) << "verified data is not written again";
    file = OpenJournal();
    EXPECT_TRUE(file->IsVerified(0, kBlock));
    EXPECT_EQ(readBlock(*file), Pattern(kBlock, 2));

    file->ClearRange(0, 2 * kBlock);
    EXPECT_FALSE(file->HasRange(0, 1));
    ASSERT_TRUE(WriteBlock(*file, 0, 4));
    file = OpenJournal();
    EXPECT_EQ(readBlock(*file), Pattern(kBlock, 4));
    EXPECT_TRUE(file->HasRange(0, kBlock));
    EXPECT_FALSE(file->IsVerified(0, kBlock)) << "written after the mark";
}

// A mark records which bytes passed their hash; it holds across a reopen,
// for exactly its range, and a journal without marks (as earlier runs wrote
// them) holds only unverified data.
TEST_F(JournalTest, VerifiedMarksAreKeptOnDisk) {
    {
        auto file = OpenJournal();
        for (const std::int64_t offset : {0 * K, 16 * K, 32 * K}) ASSERT_TRUE(WriteBlock(*file, offset));
        EXPECT_FALSE(file->IsVerified(0, kBlock));
        EXPECT_FALSE(file->CommitVerified(40 * K, kBlock)) << "bytes that are not there cannot pass";
        ASSERT_TRUE(file->CommitVerified(8 * K, 20 * K));
    }
    const std::vector<char> bytes = ReadBytes(journal);
    ASSERT_EQ(bytes.size(), 3 * kRecord + 16u);
    std::vector<char> mark = RawRecord(8 * K, 20 * K, 0);
    mark[7] = static_cast<char>(0x80);
    EXPECT_TRUE(std::equal(mark.begin(), mark.end(), bytes.end() - 16));

    auto file = OpenJournal();
    EXPECT_TRUE(file->IsVerified(8 * K, 20 * K));
    EXPECT_FALSE(file->IsVerified(8 * K - 1, 1));
    EXPECT_FALSE(file->IsVerified(28 * K, 1));
    EXPECT_TRUE(file->HasRange(0, 48 * K));
    EXPECT_FALSE(file->ReadyToFinalize());
}

// Records that overlap (a stale or damaged journal): every byte belongs to
// the latest record that holds it, and presence, reads and clears agree on
// that. The entry is three bytes; the second record rewrites from byte 1.
TEST_F(JournalTest, OverlappingRecordsAgreeOnEveryByte) {
    struct Case {
        const char* base64;
        std::string content;
    };
    const Case cases[] = {
        {"AgAA/wAAAAAAAAAAAwAAAAAAAABhYWEBAAAAAAAAAAEAAAAAAAAAYg==", "aba"},
        {"AgAA/wAAAAAAAAAAAwAAAAAAAABhYWEBAAAAAAAAAAIAAAAAAAAAYmI=", "abb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base64);
        // The inputs begin with four bytes of a harness's own; the journal follows.
        const std::vector<char> input = StorageTest::Base64Decode(c.base64);
        StorageTest::WriteBytes(journal, std::span<const char>(input).subspan(4));
        auto file = OpenJournal(3);
        EXPECT_TRUE(file->IsFinished());
        std::string back(3, '\0');
        std::uint32_t length = 3;
        ASSERT_TRUE(file->Read(0, back.data(), length));
        EXPECT_EQ(back, c.content);
        for (std::int64_t at = 0; at < 3; ++at) EXPECT_TRUE(file->HasRange(at, 1)) << at;

        file->ClearRange(1, 2);
        EXPECT_TRUE(file->HasRange(0, 1));
        EXPECT_FALSE(file->HasRange(1, 1));
        EXPECT_FALSE(file->HasRange(2, 1)) << "the earlier record spanning the range is cleared too";
        EXPECT_FALSE(file->IsFinished());
        length = 3;
        EXPECT_FALSE(file->Read(0, back.data(), length));
        EXPECT_EQ(length, 1u);
    }
}

// A crash can leave the journal longer than what was written into it, the
// rest zeros: the records before the zeros stay.
TEST_F(JournalTest, ZeroFilledTailIsCutOff) {
    for (const std::size_t zeros : {std::size_t{1}, std::size_t{16}, std::size_t{16 + 3 * kBlock}}) {
        SCOPED_TRACE(zeros);
        std::filesystem::remove(journal);
        {
            auto file = OpenJournal();
            ASSERT_TRUE(WriteBlock(*file, 0));
            ASSERT_TRUE(WriteBlock(*file, kBlock));
        }
        StorageTest::AppendBytes(journal, std::vector<char>(zeros, 0));
        auto file = OpenJournal();
        EXPECT_TRUE(file->HasRange(0, 2 * kBlock));
        EXPECT_EQ(SizeOf(journal), 2 * kRecord);
    }
    // Zeros followed by anything else are no such tail.
    std::vector<char> tail(64, 0);
    tail.back() = 1;
    StorageTest::AppendBytes(journal, tail);
    EXPECT_FALSE(OpenJournal()->HasRange(0, 1));
}

// A record's length is stored signed from 32 bits: a longer write is refused
// rather than written as a record that reads back as damage.
TEST_F(JournalTest, OverlongWriteIsRefused) {
    auto file = OpenJournal(std::int64_t{8} << 30);
    char byte = 0;
    std::uint32_t length = 0x80000000u;
    EXPECT_FALSE(file->Write(0, &byte, length));
    EXPECT_EQ(SizeOf(journal), 0);
}

TEST_F(JournalTest, StopRequestWhileReadingKeepsTheJournal) {
    {
        auto file = OpenJournal();
        for (std::int64_t offset = 0; offset < kSize; offset += kBlock) ASSERT_TRUE(WriteBlock(*file, offset));
    }
    const std::vector<char> before = ReadBytes(journal);
    std::atomic<bool> abort{true};
    QlmStorageProgressCallback stop(&abort);
    LooseFile file(path, kSize);
    EXPECT_FALSE(file.Open(&stop));
    EXPECT_EQ(ReadBytes(journal), before);

    abort = false;
    EXPECT_TRUE(file.Open(&stop));
    EXPECT_TRUE(file.IsFinished());
}

// A write that fails part-way (a full disk) leaves a journal that still
// reads back whole, whether or not the broken bytes could be cut off at
// once; the error reads as a full disk.
TEST_F(JournalTest, FailedAppendLeavesTheJournalReadable) {
    for (const bool truncationFails : {false, true}) {
        SCOPED_TRACE(truncationFails ? "cut-off fails too" : "cut-off works");
        std::filesystem::remove(journal);
        auto file = OpenJournal();
        ASSERT_TRUE(WriteBlock(*file, 0));
        {
            StorageTest::SystemCallFaults faults;
            faults.FailTruncation(truncationFails);
            faults.FailWrites(ENOSPC, 100);
            Error::SetLastError(0);
            EXPECT_FALSE(WriteBlock(*file, kBlock));
            EXPECT_EQ(MapCoreErrorToErrno(Error::GetLastError()), kErrnoNoSpace);
            EXPECT_EQ(SizeOf(journal), truncationFails ? kRecord + 100 : kRecord);
            faults.FailWrites(0);
            ASSERT_TRUE(WriteBlock(*file, 2 * kBlock, 1, 100));  // shorter than the broken bytes
        }
        EXPECT_EQ(SizeOf(journal), 2 * kRecord - kBlock + 100);
        file = OpenJournal();
        EXPECT_EQ(file->Records().size(), 2u);
        EXPECT_TRUE(file->HasRange(0, kBlock));
        EXPECT_FALSE(file->HasRange(kBlock, 1));
        EXPECT_TRUE(file->HasRange(2 * kBlock, 100));
    }
}

}  // namespace
}  // namespace Quillmar::Torrent::Rasterbar
