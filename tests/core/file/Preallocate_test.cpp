/*
 * Tests how a file is grown to a target size: the slow way writes zeros in chunks and reports the
 * running size after each, the fast way has the file system allocate the space. Each test gets its
 * own folder, path and Progress recorder from the fixture. Params ties that recorder to a
 * ProgressParams, the call under test sets its status, and the test then compares status, reports,
 * file size and error state. The recorder is shared by the calls of one test, so it has to be
 * reset before a case that compares reports anew.
 */
#include "core/file/Preallocate.h"

#include <gtest/gtest.h>

#include <cerrno>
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
using Storage::ProgressParams;

// OpenWith adds these bits to every mode, so the tests name just the bits that matter to them.
constexpr FileOpenMode::Bits kReadWrite = Mode::kRead | Mode::kWrite;

// Records every progress report; answers "stop" from the report numbered
// `stopAt` on (0: never).
struct Progress {
    // The values handed to the callback, in order. They are running file sizes and not chunk
    // lengths, such as 1000000, 2000000, 2500000.
    std::vector<std::int64_t> reports;
    std::size_t stopAt = 0;

    // Stores the report before working out the answer, so the report that stops the run is in the
    // list too: with stopAt 2 the second call makes the size 2, 2 < 2 is false, and two entries
    // remain. `object` must be the Progress given as callbackObject.
    static bool Report(std::int64_t done, void* object) {
        auto& progress = *static_cast<Progress*>(object);
        progress.reports.push_back(done);
        return progress.stopAt == 0 || progress.reports.size() < progress.stopAt;
    }
};

class PreallocateTest : public ::testing::Test {
protected:
    // A last error or chain entry left on this thread by an earlier test would otherwise show up
    // in the checks of code and message.
    void SetUp() override { ClearErrors(); }

    // Without kCreateAlways in `mode`, content already at the path is kept, which the test with
    // the 1500000-byte head relies on.
    File::FileHandlePtr OpenWith(FileOpenMode::Bits mode) { return File::OpenOwned(path.c_str(), kReadWrite | mode); }
    // Builds a new struct for each call, because the call writes its status into it.
    // callbackObject points into the fixture and is not owned by the struct.
    ProgressParams Params(std::uint64_t target, std::int32_t chunk = 0) {
        ProgressParams params;
        params.targetSize = target;
        params.chunkSize = chunk;
        params.callback = &Progress::Report;
        params.callbackObject = &progress;
        return params;
    }
    // Finds the first non-zero byte at or after `from` and asks that it lies at `to` or later.
    // With no such byte the search gives npos, the largest size_t, which passes for any `to`. A
    // file shorter than `to` passes as well, so the size has to be checked separately.
    bool AllZeros(std::int64_t from, std::int64_t to) const {
        const std::string content = ReadWholeFile(path);
        return content.find_first_not_of('\0', from) >= static_cast<std::size_t>(to);
    }

    TemporaryFolder folder;
    std::string path = (folder / "content").string();
    Progress progress;
};

TEST(ProgressParamsTest, InitGivesTheDefaults) {
    // Values such as target 7 and chunk size 3 go in first, so a field that Init skipped would
    // keep them and fail below.
    ProgressParams params{7, 5, &Progress::Report, &params, 3, true};
    params.Init();
    EXPECT_EQ(params.targetSize, 0u);
    EXPECT_EQ(params.status, ProgressParams::kInitialised);
    EXPECT_EQ(params.callback, nullptr);
    EXPECT_EQ(params.callbackObject, nullptr);
    EXPECT_EQ(params.chunkSize, 1000000);
    EXPECT_FALSE(params.sparse);
}

TEST_F(PreallocateTest, SlowWritesClampedChunksAndReportsEach) {
    struct Case {
        std::int32_t chunk;
        std::vector<std::int64_t> reports;
    };
    // The last chunk is cut to what is left: after 1500000 bytes, 1000000 of the 2500000 remain,
    // hence two reports. A negative chunk size is raised to 1000000 just as 0 is.
    const Case cases[] = {
        {0, {1000000, 2000000, 2500000}},  // clamped up to 1000000
        {1500000, {1500000, 2500000}},
        {-5, {1000000, 2000000, 2500000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        progress = {};
        // kCreateAlways empties the file left by the case before; otherwise the fill would start
        // at the old end instead of at 0.
        File::FileHandlePtr handle = OpenWith(Mode::kCreateAlways | Mode::kAllowSlowPreallocation);
        ASSERT_TRUE(handle);
        ProgressParams params = Params(2500000, c.chunk);
        EXPECT_TRUE(File::Preallocate(handle.get(), &params));
        EXPECT_EQ(params.status, ProgressParams::kSlowPreallocationFilled);
        EXPECT_EQ(progress.reports, c.reports);
        EXPECT_EQ(File::GetHandleInfo(handle.get())->size, 2500000);
    }
    EXPECT_TRUE(AllZeros(0, 2500000));
}

TEST_F(PreallocateTest, SlowStartsAtTheEndAndKeepsALongerFile) {
    const std::string head(1500000, 'h');
    WriteWholeFile(path, head);
    File::FileHandlePtr handle = OpenWith(Mode::kAllowSlowPreallocation);
    // The file already holds 1500000 bytes and the fill starts at its end, so the missing 1000000
    // fit into one chunk and a single report of 2500000 arrives.
    ProgressParams params = Params(2500000);
    ASSERT_TRUE(File::PreallocateSlow(handle.get(), &params));
    EXPECT_EQ(progress.reports, (std::vector<std::int64_t>{2500000}));
    EXPECT_EQ(ReadWholeFile(path).substr(0, head.size()), head);

    // A target below the present size counts as met: the call succeeds with the filled status.
    params = Params(1000);
    EXPECT_TRUE(File::PreallocateSlow(handle.get(), &params));
    EXPECT_EQ(params.status, ProgressParams::kSlowPreallocationFilled);
    EXPECT_EQ(File::GetHandleInfo(handle.get())->size, 2500000) << "a longer file is never cut";
}

TEST_F(PreallocateTest, SlowStopsWhenTheCallbackSaysSo) {
    File::FileHandlePtr handle = OpenWith(Mode::kAllowSlowPreallocation);
    ProgressParams params = Params(2500000);
    // The first report lets the run go on and the second ends it at 2000000, short of the target.
    // A stop shares its error code with a failed write; the status and the message tell them
    // apart.
    progress.stopAt = 2;
    EXPECT_FALSE(File::Preallocate(handle.get(), &params));
    EXPECT_EQ(params.status, ProgressParams::kStopped);
    EXPECT_EQ(progress.reports, (std::vector<std::int64_t>{1000000, 2000000}));
    EXPECT_EQ(Error::GetLastError(), Error::kSlowPreallocationFailed);
    EXPECT_EQ(NewestErrorMessage(), "PreallocateSlow - canceled - " + path);
}

TEST_F(PreallocateTest, SlowFailsOnAWriteFailureWithoutLooping) {
    File::FileHandlePtr handle = OpenWith(Mode::kAllowSlowPreallocation);
    // The first pair makes each write fail with EIO, the second makes it return 0 without an
    // error. Trying again after 0 would never end, so it has to count as a failure.
    for (const auto& [error, nothing] : {std::pair{EIO, false}, std::pair{0, true}}) {
        FaultInjection injection;
        injection.faults.writeError = error;
        injection.faults.writeNothing = nothing;
        ClearErrors();
        ProgressParams params = Params(2500000);
        EXPECT_FALSE(File::PreallocateSlow(handle.get(), &params));
        // Unlike a stop by the callback, a failed write leaves the status at its initial value.
        EXPECT_EQ(params.status, ProgressParams::kInitialised);
        EXPECT_EQ(Error::GetLastError(), Error::kSlowPreallocationFailed);
        EXPECT_EQ(NewestErrorMessage(), "PreallocateSlow - filewrite - " + path);
    }
}

TEST_F(PreallocateTest, FastAllocatesZeroedSpaceAndKeepsWhatIsThere) {
    File::FileHandlePtr handle = OpenWith(Mode::kAllowFastPreallocation);
    // These three bytes must survive the allocation, and the zeros are then checked from offset 3
    // on.
    ASSERT_TRUE(File::WriteBuffer(handle.get(), "abc", 3));
    constexpr std::int64_t kTarget = 3 * 1024 * 1024;
    ProgressParams params = Params(kTarget);
    ASSERT_TRUE(File::Preallocate(handle.get(), &params));
    EXPECT_EQ(params.status, ProgressParams::kFastPreallocationDone);
    // The fast way makes no callback, so nothing is recorded even though one is set.
    EXPECT_TRUE(progress.reports.empty());
    const FileInfo* info = File::GetHandleInfo(handle.get());
    EXPECT_EQ(info->size, kTarget);
    // The space on disk tells a real allocation from a sparse extension, where only the size would
    // grow.
    EXPECT_GE(info->sizeOnDisk, kTarget);
    EXPECT_EQ(ReadWholeFile(path).substr(0, 3), "abc");
    EXPECT_TRUE(AllZeros(3, kTarget));

    params = Params(10);
    EXPECT_TRUE(File::PreallocateFast(handle.get(), &params));
    EXPECT_EQ(File::GetHandleInfo(handle.get())->size, kTarget) << "a longer file is never cut";
}

// Which way runs by the open mode, when the fast way works and when the
// file system refuses it.
TEST_F(PreallocateTest, TheOpenModeChoosesTheWay) {
    struct Case {
        FileOpenMode::Bits mode;
        int fallocateError;
        bool succeeds;
        std::int32_t status;
        // The last error after the call. It can be set although the call succeeded: a refused fast
        // way leaves its error behind when the slow way then fills the file.
        std::int32_t code;
        std::string message;
    };
    // 95 is the Linux number of EOPNOTSUPP, the errno injected in the cases below.
    const std::string fastFailed = "PreallocateFast/Win - setendoffile - err 95 - " + path;
    // With both bits set the fast way is tried first and the slow way takes over when it is
    // refused. With neither bit the call fails without recording an error.
    const Case cases[] = {
        {Mode::kAllowFastPreallocation, 0, true, ProgressParams::kFastPreallocationDone, 0, ""},
        {Mode::kAllowFastPreallocation, EOPNOTSUPP, false, ProgressParams::kInitialised,
         Error::kFastPreallocationFailed, fastFailed},
        {Mode::kAllowFastPreallocation | Mode::kAllowSlowPreallocation, EOPNOTSUPP, true,
         ProgressParams::kSlowPreallocationFilled, Error::kFastPreallocationFailed, fastFailed},
        {Mode::kAllowSlowPreallocation, 0, true, ProgressParams::kSlowPreallocationFilled, 0, ""},
        {0, 0, false, ProgressParams::kInitialised, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << c.mode << " error " << std::dec
                                        << c.fallocateError);
        File::FileHandlePtr handle = OpenWith(Mode::kCreateAlways | c.mode);
        ASSERT_TRUE(handle);
        // Installed after the open, so opening the file still uses the real calls.
        FaultInjection injection;
        injection.faults.fallocateError = c.fallocateError;
        ClearErrors();
        ProgressParams params = Params(1500000);
        EXPECT_EQ(File::Preallocate(handle.get(), &params), c.succeeds);
        EXPECT_EQ(params.status, c.status);
        EXPECT_EQ(Error::GetLastError(), c.code);
        EXPECT_EQ(NewestErrorMessage(), c.message);
        // A failed case leaves the 0 bytes that kCreateAlways made.
        EXPECT_EQ(File::GetHandleInfo(handle.get())->size, c.succeeds ? 1500000 : 0);
    }
}

}  // namespace
}  // namespace Quillmar
