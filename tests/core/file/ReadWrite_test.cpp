/*
 * Tests reads, writes, seeks and size changes on an open handle, comparing the result, the
 * transferred count and the thread's error code and message. Each test starts with a new 100-byte
 * file of repeating digits, so the expected bytes follow from the offset. A count passed by
 * reference goes in as the bytes asked for and comes back as the bytes moved. System failures are
 * produced by a FaultInjection, which has to be alive during the call. In the table tests the
 * order of cases can matter, since they share one handle with its size and position.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/error/ErrorCodes.h"
#include "core/error/ThreadErrorState.h"
#include "core/file/File.h"
#include "core/file/FileHandlePtr.h"
#include "tests/core/file/support/FileTesting.h"

namespace Quillmar {
namespace {

using namespace Testing;
using Mode = FileOpenMode;

// A 64-bit value, so that products such as 5 * kGiB do not overflow an int.
constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;
constexpr FileOpenMode::Bits kReadWrite = Mode::kRead | Mode::kWrite;

// The byte at offset i is the digit i % 10: offset 60 holds '0' and offset 97 holds '7'. A read
// from a slightly wrong place therefore gives other text.
std::string Digits(std::size_t count) {
    std::string text(count, '0');
    for (std::size_t i = 0; i < count; ++i) text[i] = static_cast<char>('0' + i % 10);
    return text;
}

// A 100-byte file of digits, opened for reading and writing.
class ReadWriteTest : public ::testing::Test {
protected:
    // The file is written first because the open asks for an existing one. A failed ASSERT here
    // keeps the test body from running, so the tests use the handle without checking it. Errors
    // are cleared last, so that nothing from the set-up is left over.
    void SetUp() override {
        WriteWholeFile(path, Digits(100));
        handle = File::OpenOwned(path.c_str(), kReadWrite | Mode::kOpenExisting);
        ASSERT_TRUE(handle);
        ClearErrors();
    }
    // Lends the raw pointer; `handle` keeps the ownership.
    FileHandle* Handle() const { return handle.get(); }

    TemporaryFolder folder;
    std::string path = (folder / "digits").string();
    // Declared after the folder, so it is destroyed before the folder is.
    File::FileHandlePtr handle;
};

TEST_F(ReadWriteTest, PositionedTransfersBeyondFourGiBOnASparseFile) {
    // 5 GiB + 7 is 1 * 2^32 + 2^30 + 7, which gives the high word 1 and the low word 2^30 + 7 used
    // below. An offset cut to 32 bits would land at 1 GiB + 7 instead.
    const std::int64_t offset = 5 * kGiB + 7;
    ASSERT_TRUE(File::WriteAtBuffer(Handle(), "tail", offset, 4));
    // The same position given as two 32-bit words.
    ASSERT_TRUE(File::WriteAtBuffer(Handle(), "T", static_cast<std::uint32_t>(offset), 1u, 1, 0));
    // The capital T shows that the call with two words reached the first byte of the tail.
    char text[4] = {};
    ASSERT_TRUE(File::ReadAtExact(Handle(), text, offset, 4));
    EXPECT_EQ(std::string(text, 4), "Tail");
    char hole[16];
    // Filled with x first, so that a read which left the buffer alone could not pass for a hole
    // full of zeros.
    std::memset(hole, 'x', sizeof hole);
    ASSERT_TRUE(File::ReadAtExact(Handle(), hole, 4 * kGiB + 1, sizeof hole));
    EXPECT_EQ(std::string(hole, sizeof hole), std::string(sizeof hole, '\0'));

    const FileInfo* info = File::GetHandleInfo(Handle());
    EXPECT_EQ(info->size, offset + 4);
    EXPECT_LT(info->sizeOnDisk, 1024 * 1024) << "the gap stays a hole";

    // Size and position have to be 64 bits wide as well; neither 6 GiB nor 5 GiB fits into 32.
    ASSERT_TRUE(File::SetEndOfFile(Handle(), 6 * kGiB, kFromBegin));
    EXPECT_EQ(File::GetHandleInfo(Handle())->size, 6 * kGiB);
    ASSERT_TRUE(File::SetPosition(Handle(), 5 * kGiB, kFromBegin));
    std::int64_t position = 0;
    ASSERT_TRUE(File::GetPosition(Handle(), position));
    EXPECT_EQ(position, 5 * kGiB);
}

TEST_F(ReadWriteTest, ReadsAtAndPastTheEndOfTheFile) {
    struct Case {
        const char* label;
        std::int64_t offset;  // -1: a read at the current position, which is the end
        std::uint32_t asked;
        bool succeeds;
        std::uint32_t got;
        std::int32_t code;
        std::string message;
    };
    // A read at exactly the size succeeds with 0 bytes but sets the end-of-file code, while one
    // byte further on it fails. From offset 60 just 40 of the 100 bytes exist, which is a plain
    // success. At the current position the end gives 0 bytes and no code.
    const Case cases[] = {
        {"at the size", 100, 10, true, 0, Error::kEndOfFile, "Win32 Read - End of File - " + path},
        {"beyond the size", 101, 10, false, 0, Error::kReadFailed, "Win32 Read - " + path + " 10 0"},
        {"across the end", 60, 100, true, 40, 0, ""},
        {"current position at the end", -1, 10, true, 0, 0, ""},
    };
    // Puts the position at byte 100 for the last case; the three reads before it bring their own
    // offsets.
    ASSERT_TRUE(File::SetPosition(Handle(), 0, kFromEnd));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ClearErrors();
        std::vector<char> buffer(c.asked);
        std::uint32_t count = c.asked;
        const bool read = c.offset < 0 ? File::Read(Handle(), buffer.data(), count)
                                       : File::ReadAt(Handle(), buffer.data(), c.offset, count);
        EXPECT_EQ(read, c.succeeds);
        EXPECT_EQ(count, c.got);
        EXPECT_EQ(Error::GetLastError(), c.code);
        EXPECT_EQ(NewestErrorMessage(), c.message);
    }
}

TEST_F(ReadWriteTest, ExactReadsFailWhenShort) {
    char buffer[100];
    // Only 40 bytes follow offset 60, so the exact read fails where ReadAt succeeds with a count
    // of 40.
    EXPECT_FALSE(File::ReadAtExact(Handle(), buffer, 60, 100));
    EXPECT_TRUE(File::ReadAtExact(Handle(), buffer, 60, 40));
    EXPECT_EQ(std::string(buffer, 40), Digits(100).substr(60));
    ASSERT_TRUE(File::SetPosition(Handle(), 60, kFromBegin));
    EXPECT_FALSE(File::ReadExact(Handle(), buffer, 100));
    // Set again because the short read before it may have moved the position.
    ASSERT_TRUE(File::SetPosition(Handle(), 10, kFromBegin));
    EXPECT_TRUE(File::ReadExact(Handle(), buffer, 20));
    EXPECT_EQ(std::string(buffer, 20), Digits(100).substr(10, 20));
}

TEST_F(ReadWriteTest, ShortReadsOfTheSystemAreCompleted) {
    FaultInjection injection;
    // Caps each system read at 7 bytes, so a caller gets its full count only when the reads are
    // repeated.
    injection.faults.readLimit = 7;
    char buffer[100];
    EXPECT_TRUE(File::ReadAtExact(Handle(), buffer, 0, 100));
    EXPECT_EQ(std::string(buffer, 100), Digits(100));
    EXPECT_EQ(injection.faults.preadSizes.size(), 15u);  // 14 reads of 7 bytes and one of 2
    // The cap holds at the current position too: 50 bytes need at least eight reads, seven of 7
    // bytes and one of 1.
    ASSERT_TRUE(File::SetPosition(Handle(), 50, kFromBegin));
    EXPECT_TRUE(File::ReadExact(Handle(), buffer, 50));
    EXPECT_EQ(std::string(buffer, 50), Digits(100).substr(50));
}

TEST_F(ReadWriteTest, WriteFailuresThroughTheSystemCallTable) {
    struct Case {
        const char* label;
        int error;
        bool writeNothing;
        // Chooses between WriteAt with offset 10 and Write at the current position, so that both
        // meet failures.
        bool positioned;
        std::int32_t code;
    };
    // A full disk and a full quota share one code; an I/O error and a write that accepts nothing
    // give the general one.
    const Case cases[] = {
        {"I/O error", EIO, false, true, Error::kWriteFailed},
        {"full disk", ENOSPC, false, false, Error::kDiskFull},
        {"full quota", EDQUOT, false, true, Error::kDiskFull},
        {"nothing accepted", 0, true, true, Error::kWriteFailed},  // must not loop
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ClearErrors();
        // Lives for one turn of the loop, so the next case starts from default faults.
        FaultInjection injection;
        injection.faults.writeError = c.error;
        injection.faults.writeNothing = c.writeNothing;
        std::uint32_t count = 5;
        const bool written =
            c.positioned ? File::WriteAt(Handle(), "abcde", 10, count) : File::Write(Handle(), "abcde", count);
        EXPECT_FALSE(written);
        // The count comes back as 0, which tells the caller that none of the 5 bytes arrived.
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(Error::GetLastError(), c.code);
        EXPECT_EQ(NewestErrorMessage(), "Win32 Write - " + path);
    }
    // No failed case may have changed a byte of the file.
    EXPECT_EQ(ReadWholeFile(path), Digits(100));
}

TEST_F(ReadWriteTest, SetEndOfFileFromEachOriginAndOnAFullDisk) {
    // Fixes the position at 10: kFromCurrent with 5 then gives a size of 15, and the loop can
    // check that resizing does not move the position.
    ASSERT_TRUE(File::SetPosition(Handle(), 10, kFromBegin));
    struct Case {
        std::int64_t size;
        std::uint32_t origin;
        bool succeeds;
        std::int64_t sizeAfter;
        std::int32_t code;
    };
    // The cases build on each other and must stay in this order: 50, then 10 + 5 = 15, then 15 - 5
    // = 10, then 10 + 90 = 100. The refused -1 leaves 100.
    const Case cases[] = {
        {50, kFromBegin, true, 50, 0},
        {5, kFromCurrent, true, 15, 0},
        {-5, kFromEnd, true, 10, 0},
        {90, kFromEnd, true, 100, 0},
        {-1, kFromBegin, false, 100, Error::kInvalidOrSystemFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " from " << c.origin);
        ClearErrors();
        EXPECT_EQ(File::SetEndOfFile(Handle(), c.size, c.origin), c.succeeds);
        EXPECT_EQ(File::GetHandleInfo(Handle())->size, c.sizeAfter);
        EXPECT_EQ(Error::GetLastError(), c.code);
        std::int64_t position = 0;
        EXPECT_TRUE(File::GetPosition(Handle(), position));
        EXPECT_EQ(position, 10) << "the position stays";
    }

    FaultInjection injection;
    for (const auto& [error, code] : {std::pair{ENOSPC, Error::kDiskFull}, std::pair{EDQUOT, Error::kDiskFull},
                                      std::pair{EIO, Error::kInvalidOrSystemFailure}}) {
        // Writing through the reference takes effect on the next call, so one injection serves all
        // three errors. 1 GiB is a valid size, so the failure comes from the injected ftruncate
        // alone.
        injection.faults.truncateError = error;
        EXPECT_FALSE(File::SetEndOfFile(Handle(), 1 * kGiB, kFromBegin));
        EXPECT_EQ(Error::GetLastError(), code) << error;
    }
}

TEST_F(ReadWriteTest, PositionsFromEachOrigin) {
    struct Case {
        std::int64_t offset;
        std::uint32_t origin;
        bool succeeds;
        std::int64_t position;
    };
    // Each case starts where the one before ended: 10, then 10 + 5 = 15, then 100 - 4 = 96. The
    // refused -1 leaves the position at 96.
    const Case cases[] = {
        {10, kFromBegin, true, 10},  {5, kFromCurrent, true, 15},
        {-4, kFromEnd, true, 96},    {-4, 7, true, 96},  // any other origin counts from the end
        {-1, kFromBegin, false, 96},
    };
    for (const Case& c : cases) {
        ClearErrors();
        EXPECT_EQ(File::SetPosition(Handle(), c.offset, c.origin), c.succeeds) << c.offset;
        std::int64_t position = 0;
        EXPECT_TRUE(File::GetPosition(Handle(), position));
        EXPECT_EQ(position, c.position) << c.offset;
        EXPECT_EQ(Error::GetLastError(), c.succeeds ? 0 : Error::kInvalidOrSystemFailure);
    }
}

TEST_F(ReadWriteTest, AHandleWithoutDescriptorFailsWithCode8) {
    ASSERT_EQ(close(Handle()->descriptor), 0);
    // -1 names no descriptor, so releasing the handle later cannot close a number that has been
    // reused in the meantime.
    Handle()->descriptor = -1;
    char buffer[4];
    std::uint32_t count = sizeof buffer;
    EXPECT_FALSE(File::Read(Handle(), buffer, count));
    EXPECT_EQ(Error::GetLastError(), Error::kInvalidOrSystemFailure);
    EXPECT_EQ(NewestErrorMessage(), "Win32 Execute - " + path);
    // The braced list makes its four calls from left to right before the loop starts; the loop
    // checks results already gathered.
    for (bool result : {File::WriteBuffer(Handle(), "x", 1), File::Flush(Handle()),
                        File::SetPosition(Handle(), 0, kFromBegin), File::SetEndOfFile(Handle(), 0, kFromBegin)}) {
        EXPECT_FALSE(result);
    }
    std::int64_t position = 0;
    EXPECT_FALSE(File::GetPosition(Handle(), position));
    EXPECT_EQ(File::GetHandleInfo(Handle())->size, 100) << "the cached record is still valid";
}

TEST_F(ReadWriteTest, ZeroCountsSucceedWithoutASystemCall) {
    FaultInjection injection;
    // A write that did reach the system would fail with this error, and the size lists below would
    // record the call. A null buffer is accepted because a count of 0 touches no byte.
    injection.faults.writeError = EIO;
    std::uint32_t count = 0;
    EXPECT_TRUE(File::ReadAt(Handle(), nullptr, 0, count));
    EXPECT_TRUE(File::WriteAt(Handle(), nullptr, 0, count));
    EXPECT_TRUE(injection.faults.preadSizes.empty());
    EXPECT_TRUE(injection.faults.pwriteSizes.empty());
    EXPECT_TRUE(File::Flush(Handle()));
}

}  // namespace
}  // namespace Quillmar
