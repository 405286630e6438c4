/*
 * Drives a whole log system against real files in a temporary folder and compares their bytes with
 * the expected text. Most tests run without the flush thread on a clock moved by hand, so files
 * close just when the test asks for a pass, and stamps can be worked out beforehand. Written text
 * is read back after a forced close, which makes the next write to that name open the file again.
 * The number of opens so far shows whether a write reused an open file.
 */
#include "core/log/LogSystem.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/core/log/support/LogTestSupport.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

namespace Quillmar::Log {
namespace {

constexpr const char* kSystem = "test-host";
constexpr const char* kStartedAt = "2024-03-05 06:07:08.1234";
constexpr const char* kStamp = "06:07:08.1234 ";

// A log system without its flush thread, writing under a temporary folder on a
// clock the test moves.
class LogSystemTest : public ::testing::Test {
protected:
    // The folder is set on type 0 alone; the other types used here have no base directory of their
    // own and take it from there.
    LogSystemTest() {
        log_.SetSystemDescription(kSystem);
        log_.SetChannelOption(0, kOptionBaseDirectory, (folder_.Text() + "/").c_str());
    }

    std::string PathOf(const std::string& name) const { return folder_.Text() + "/" + name; }
    // The file as it stands once everything written has reached it.
    std::string Contents(const std::string& name) {
        log_.CloseIdleFiles(true);
        return Testing::ReadWholeFile(PathOf(name));
    }
    std::string Banner() const { return Testing::ExpectedBanner(kStartedAt, kSystem); }

    // The order matters: members are destroyed in reverse, so the log goes first, while its clock
    // and its folder still exist.
    Testing::TemporaryFolder folder_;
    Testing::ManualClock clock_{Testing::FixedTime()};
    LogSystem log_{clock_, false};
};

TEST_F(LogSystemTest, FirstWriteMakesTheFolderThenWritesBannerAndStampedLine) {
    log_.Printf(4, "Logs/Downloader.log", "Downloader version %s\n", "3.0.0");
    EXPECT_EQ(Contents("Logs/Downloader.log"), Banner() + kStamp + "Downloader version 3.0.0\n");

    struct stat status {};
    ASSERT_EQ(stat(PathOf("Logs").c_str(), &status), 0);
    // The mask can be read only by setting it, so it is set to 0 and put back at once. Expecting
    // 0755 less the mask keeps the test independent of the user's settings.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(status.st_mode & 07777, 0755 & ~mask);
}

TEST_F(LogSystemTest, ClosedFileIsReopenedForAppendingWithoutHeader) {
    log_.Printf(0, "a.log", "one\n");
    // One millisecond past the idle limit of 15000, so a pass that isn't forced closes the file.
    // It also moves the second stamp from 08.1234 to 23.1244.
    clock_.Advance(15001);
    log_.CloseIdleFiles(false);
    EXPECT_FALSE(log_.IsOpen("a.log"));
    log_.Printf(0, "a.log", "two\n");
    EXPECT_TRUE(log_.IsOpen("a.log"));
    EXPECT_EQ(log_.OpenedCount(), 2u);
    EXPECT_EQ(Contents("a.log"), Banner() + kStamp + "one\n06:07:23.1244 two\n");
}

TEST_F(LogSystemTest, FileThatVanishedGetsTheDateHeader) {
    log_.Printf(0, "a.log", "one\n");
    // The file is closed before it is removed; a descriptor still open would go on writing to the
    // removed file, and no new one would appear.
    log_.CloseIdleFiles(true);
    std::filesystem::remove(PathOf("a.log"));
    // A full day changes the date in the header but leaves the time of day, so kStamp still fits
    // the second line.
    clock_.Advance(24 * 3600 * 1000);
    log_.Printf(0, "a.log", "two\n");
    EXPECT_EQ(Contents("a.log"), Testing::ExpectedDateHeader("2024-03-06", kSystem) + kStamp + "two\n");
}

// Two limits apply, and a file must go past one of them to be closed: 15000 ms since the last
// write, or 30000 ms since it was opened. Three gaps of 10000 reach the second exactly while the
// idle time is 0, and one more millisecond closes the file although it was just written.
TEST_F(LogSystemTest, FilesCloseOnceOpenOrIdleLongerThanTheLimits) {
    struct Case {
        const char* what;
        std::int32_t type;
        std::vector<std::uint64_t> writeGaps;  // milliseconds before each further write
        std::uint64_t wait;                    // after the last write, before the pass
        bool open;
    };
    const Case cases[] = {
        {"idle exactly the limit", 0, {}, 15000, true},
        {"idle past the limit", 0, {}, 15001, false},
        {"written often, open exactly the limit", 0, {10000, 10000, 10000}, 0, true},
        {"written often, open past the limit", 0, {10000, 10000, 10000}, 1, false},
        {"type 1 after its 1 ms", 1, {}, 2, false},
        {"type 2 after its 1 ms", 2, {}, 2, false},
        {"type 4 as type 0", 4, {}, 2, true},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.what) + ".log";
        log_.Printf(c.type, name, "first\n");
        for (std::uint64_t gap : c.writeGaps) {
            clock_.Advance(gap);
            log_.Printf(c.type, name, "again\n");
        }
        clock_.Advance(c.wait);
        log_.CloseIdleFiles(false);
        EXPECT_EQ(log_.IsOpen(name), c.open) << c.what;
        // Frees the slot, so files left open by one case don't reach the next.
        log_.CloseIdleFiles(true);
    }
}

TEST_F(LogSystemTest, FlushPassRunsOnceEnoughTimeHasPassed) {
    // With a limit of 1 ms the file is ready to close long before a pass is due, so whether it is
    // open tells whether a pass ran. The pass itself needs more than 5000 ms: at 5000 it is
    // refused, at 5001 it runs.
    ASSERT_TRUE(log_.SetChannelOption(0, kOptionIdleLimit, 1));
    log_.Printf(0, "a.log", "one\n");
    clock_.Advance(5000);
    EXPECT_FALSE(log_.FlushIfDue());
    EXPECT_TRUE(log_.IsOpen("a.log"));
    clock_.Advance(1);
    EXPECT_TRUE(log_.FlushIfDue());
    EXPECT_FALSE(log_.IsOpen("a.log"));
    log_.Printf(0, "a.log", "two\n");
    clock_.Advance(100);
    EXPECT_FALSE(log_.FlushIfDue());  // counted from the last pass
    EXPECT_TRUE(log_.IsOpen("a.log"));
}

TEST_F(LogSystemTest, SeventeenthFileTakesTheSlotWrittenLongestAgo) {
    auto name = [](int i) { return "f" + std::to_string(i) + ".log"; };
    // Fills the 16 slots with files written one millisecond apart, so that their last writes have
    // a clear order.
    for (int i = 0; i < 16; ++i) {
        log_.Printf(0, name(i), "line %d\n", i);
        clock_.Advance(1);
    }
    log_.Printf(0, name(0), "again\n");  // f1 is now the one written longest ago
    clock_.Advance(1);
    log_.Printf(0, name(16), "line 16\n");

    EXPECT_FALSE(log_.IsOpen(name(1)));
    for (int i = 0; i <= 16; ++i)
        if (i != 1) {
            EXPECT_TRUE(log_.IsOpen(name(i))) << name(i);
        }

    // Back again, f1 appends to its file: its banner came with its first open.
    log_.Printf(0, name(1), "back\n");
    // f1 needed a slot in turn, and f2, last written at 2 ms, had become the oldest.
    EXPECT_FALSE(log_.IsOpen(name(2)));
    // The first line was written at 1 ms and the second at 17 ms, hence .1244 and .1404.
    EXPECT_EQ(Contents(name(1)), Banner() + "06:07:08.1244 line 1\n06:07:08.1404 back\n");
    EXPECT_EQ(Contents(name(16)), Banner() + "06:07:08.1404 line 16\n");
}

TEST_F(LogSystemTest, DisabledTypeZeroSilencesEveryType) {
    ASSERT_TRUE(log_.SetChannelOption(0, kOptionDisabled, 1));
    const std::byte raw[] = {std::byte{'r'}};
    // 9 lies beyond the types a new log starts with, and it must be silent as well.
    for (std::int32_t type : {0, 1, 2, 4, 9}) {
        EXPECT_FALSE(log_.IsEnabled(type)) << type;
        log_.Printf(type, "a.log", "text %d\n", type);
        log_.WriteText(type, "a.log", "text\n");
        log_.WriteBytes(type, "a.log", raw);
    }
    // Both checks are needed: a disabled write must not open a file, nor leave an empty one
    // behind.
    EXPECT_EQ(log_.OpenedCount(), 0u);
    EXPECT_FALSE(Testing::FileExists(PathOf("a.log")));

    ASSERT_TRUE(log_.SetChannelOption(0, kOptionDisabled, 0));
    log_.Printf(3, "a.log", "type 3 is disabled on its own\n");
    log_.Printf(4, "a.log", "on again\n");
    EXPECT_EQ(Contents("a.log"), Banner() + kStamp + "on again\n");
}

// Raw bytes and text don't share an open file: going from one to the other costs a second open,
// while text after text costs none. The reopened file keeps its contents and gets no second
// banner.
TEST_F(LogSystemTest, RawWriteThenTextWriteReopensTheFile) {
    const std::byte raw[] = {std::byte{'R'}, std::byte{0}, std::byte{'\n'}};
    log_.WriteBytes(0, "a.log", raw);
    EXPECT_EQ(log_.OpenedCount(), 1u);
    log_.WriteText(0, "a.log", "text\n");
    EXPECT_EQ(log_.OpenedCount(), 2u);
    log_.WriteText(0, "a.log", "more\n");
    EXPECT_EQ(log_.OpenedCount(), 2u);
    // The length 3 is given because the bytes hold a zero, at which a plain literal would end.
    EXPECT_EQ(Contents("a.log"), Banner() + kStamp + std::string("R\0\n", 3) + kStamp + "text\n" + kStamp + "more\n");
}

TEST_F(LogSystemTest, CallerTextIsNeverReadAsAFormat) {
    log_.WriteText(0, "a.log", "100% %s %n %x\n");
    log_.Printf(0, "a.log", "%s", "50% %d\n");
    EXPECT_EQ(Contents("a.log"), Banner() + kStamp + "100% %s %n %x\n" + kStamp + "50% %d\n");
}

TEST_F(LogSystemTest, OverlongEntryIsCutAndKeepsItsLineEnd) {
    const std::string longText(kMaxEntryBytes + 500, 'x');
    log_.Printf(0, "a.log", "%s tail\n", longText.c_str());
    log_.Printf(0, "a.log", "next\n");
    // The limit counts the text with its line end but not the stamp: kMaxEntryBytes - 1 characters
    // stay, then the newline. Without that newline "next" would run on in the same line.
    const std::string expected = std::string(kStamp) + std::string(kMaxEntryBytes - 1, 'x') + "\n" + kStamp + "next\n";
    EXPECT_EQ(Contents("a.log"), Banner() + expected);
}

TEST_F(LogSystemTest, TypeSettingsShapeItsFiles) {
    auto first = [](const HeaderInfo&) { return std::string("[first]\n"); };
    auto again = [](const HeaderInfo&) { return std::string("[again]\n"); };
    ASSERT_TRUE(log_.SetChannelOption(5, kOptionNoTimestamps, 1));
    ASSERT_TRUE(log_.SetChannelOption(5, kOptionFopenMode, "w"));
    // The plus turns the lambda, which captures nothing, into a plain function pointer, the kind
    // of value this option takes.
    ASSERT_TRUE(log_.SetChannelOption(5, kOptionNewFileHeader, +first));
    ASSERT_TRUE(log_.SetChannelOption(5, kOptionReopenHeader, +again));
    // A relative directory without a final slash goes under type 0's folder, and the missing slash
    // is added.
    ASSERT_TRUE(log_.SetChannelOption(5, kOptionBaseDirectory, "sub"));
    EXPECT_FALSE(log_.IsTimestamped(5));
    EXPECT_TRUE(log_.IsTimestamped(4));

    log_.Printf(5, "Logs/s.log", "one\n");
    EXPECT_EQ(Contents("sub/Logs/s.log"), "[first]\none\n");
    log_.Printf(5, "Logs/s.log", "two\n");  // "w" starts the file again
    // Mode "w" has emptied the file, so a header is due again; as the log has opened this name
    // before, it is the reopen header.
    EXPECT_EQ(Contents("sub/Logs/s.log"), "[again]\ntwo\n");
}

TEST_F(LogSystemTest, FileThatCannotBeOpenedIsSkippedAndErrnoKept) {
    // A folder under the file's name makes the open fail whatever rights the user has.
    std::filesystem::create_directory(PathOf("taken.log"));
    // An arbitrary value that must survive the failing system calls, since callers may log between
    // a failure and their own look at errno.
    errno = 1234;
    log_.Printf(0, "taken.log", "lost\n");
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(log_.OpenedCount(), 0u);
    log_.Printf(0, "fine.log", "kept\n");
    EXPECT_EQ(Contents("fine.log"), Banner() + kStamp + "kept\n");
}

TEST_F(LogSystemTest, ConcurrentWritersKeepWholeLines) {
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    // Without stamps a line begins with the writer's number, which the parsing below relies on.
    ASSERT_TRUE(log_.SetChannelOption(0, kOptionNoTimestamps, 1));
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i) log_.Printf(0, "a.log", "writer %d line %d %s\n", t, i, "payload-payload");
        });
    for (std::thread& writer : writers) writer.join();

    std::istringstream lines(Contents("a.log").substr(Banner().size()));
    std::vector<int> next(kThreads, 0);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        int t = -1;
        int i = -1;
        char payload[32] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "writer %d line %d %31s", &t, &i, payload), 3) << line;
        // Must hold before t is used as an index. The lines of different writers may mix freely,
        // but those of one writer must come in the order it wrote them.
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(i, next[t]++) << line;
        EXPECT_STREQ(payload, "payload-payload");
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(LogSystemTest, NothingHappensAfterShutdown) {
    log_.Printf(0, "a.log", "before\n");
    log_.Shutdown();
    log_.Printf(0, "a.log", "after\n");
    EXPECT_FALSE(log_.Lock(0));
    EXPECT_FALSE(log_.SetChannelOption(0, kOptionDisabled, 1));
    // Read directly, not through Contents, so that it is Shutdown itself that must have brought
    // the line to disk.
    EXPECT_EQ(Testing::ReadWholeFile(PathOf("a.log")), Banner() + kStamp + "before\n");
}

TEST(LogSystemFlushThread, ClosesIdleFilesOnItsOwn) {
    Testing::TemporaryFolder folder;
    Testing::ManualClock clock(Testing::FixedTime());
    // Without the second argument the log runs its flush thread, which reads the clock while the
    // test moves it.
    LogSystem log(clock);
    ASSERT_TRUE(log.SetChannelOption(0, kOptionBaseDirectory, folder.Text().c_str()));
    log.Printf(0, "a.log", "line\n");
    ASSERT_TRUE(log.IsOpen("a.log"));
    // Past both the idle limit of 15000 ms and the 5000 ms between passes.
    clock.Advance(20000);

    // The log's clock stands still now, but the thread wakes in real time, so the wait uses the
    // steady clock. The loop ends as soon as the file closes; the deadline keeps a failure from
    // hanging the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (log.IsOpen("a.log") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(log.IsOpen("a.log"));
    EXPECT_NE(Testing::ReadWholeFile(folder.Text() + "/a.log").find("line\n"), std::string::npos);
}

}  // namespace
}  // namespace Quillmar::Log
