/*
 * Checks the quoting of command lines and the launching of real child processes, relying on
 * /bin/sh and /proc. The launch tests share a fixture whose wakeup hook only sets a flag and
 * notifies; the completion is then expected to run inside DispatchCompletions, on the test's own
 * thread. What a child saw is written to a file in the scratch folder and read once its completion
 * has run.
 */
#include "core/system/Process.h"

#include "tests/core/system/support/TestEnvironment.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

namespace Quillmar::Process {
namespace {

using namespace std::chrono_literals;
using Testing::ReadWholeFile;
using Testing::TemporaryFolder;

TEST(BuildCommandLine, QuotesOnlyWhatNeedsIt) {
    struct Case {
        const char* arguments;
        const char* expected;
    };
    // Arguments are separated by newlines, and empty ones are dropped. In the row ending in a
    // backslash, the closing quote follows it, so it is doubled; otherwise it would escape that
    // quote.
    const Case cases[] = {
        {"", R"("prog")"},
        {"\n\n", R"("prog")"},
        {"a\nb c\n\nd\"e", R"("prog" a "b c" "d\"e")"},
        {"x\ty", "\"prog\" \"x\ty\""},
        {R"(C:\dir\file)", R"("prog" C:\dir\file)"},
        // Backslashes stay single unless a double quote follows them.
        {R"(C:\Program Files\x)", R"("prog" "C:\Program Files\x")"},
        {R"(a b\)", R"("prog" "a b\\")"},
        {R"(a\"b)", R"("prog" "a\\\"b")"},
    };
    for (const Case& c : cases) EXPECT_EQ(BuildCommandLine(c.arguments, "prog"), c.expected) << c.arguments;
}

// Launches a program and waits (ten seconds at most) until its completion
// has run on this thread, woken by the completion hook.
class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetCompletionWakeup([this] {
            std::lock_guard lock(mutex_);
            woken_ = true;
            wake_.notify_all();
        });
    }
    // The hook captures the fixture, so it is removed before the mutex and condition variable it
    // uses are destroyed.
    void TearDown() override { SetCompletionWakeup({}); }

    struct Run {
        bool completed = false;
        std::thread::id thread;
    };

    static void Completed(void* userData) {
        auto* run = static_cast<Run*>(userData);
        run->completed = true;
        run->thread = std::this_thread::get_id();
    }

    bool RunToCompletion(const char* program, const std::string& arguments) {
        Run run;
        if (!Launch(program, arguments, &Completed, &run)) return false;
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!run.completed && std::chrono::steady_clock::now() < deadline) {
            std::unique_lock lock(mutex_);
            // The short wait lets the loop check its deadline even when no wakeup comes.
            wake_.wait_for(lock, 100ms, [this] { return woken_; });
            // The flag is cleared before dispatching. A wakeup that arrives during the dispatch
            // sets it again, so the next wait returns at once instead of losing it.
            woken_ = false;
            lock.unlock();
            DispatchCompletions();
        }
        // A default thread id matches no running thread, so this also fails when the completion
        // never ran.
        EXPECT_EQ(run.thread, std::this_thread::get_id());
        return run.completed;
    }

    // Runs a shell command line through /bin/sh as plain arguments: the test
    // chooses the shell; Launch itself never uses one.
    bool RunShell(const std::string& command, const std::string& extraArguments = "") {
        // A newline ends an argument, so command must not contain one. The result says only that
        // the child completed, not that the command succeeded.
        return RunToCompletion("/bin/sh", "-c\n" + command + "\n" + extraArguments);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    TemporaryFolder scratch_;
};

TEST_F(LaunchTest, CompletionRunsOnTheLaunchingThread) { EXPECT_TRUE(RunToCompletion("/bin/true", "")); }

TEST_F(LaunchTest, MissingProgramIsNotStarted) {
    // A value that is neither a process id nor the usual -1 shows that a failed launch leaves pid
    // alone.
    pid_t pid = -7;
    EXPECT_FALSE(Launch(scratch_.Text() + "/missing", "", nullptr, nullptr, &pid));
    EXPECT_EQ(pid, -7);
    EXPECT_FALSE(Launch("", "", nullptr, nullptr, &pid));
    EXPECT_EQ(DispatchCompletions(), 0u);
}

TEST_F(LaunchTest, ProgramWithoutCompletionIsReaped) {
    pid_t pid = 0;
    ASSERT_TRUE(Launch("/bin/true", "", nullptr, nullptr, &pid));
    ASSERT_GT(pid, 0);
    // A zombie keeps its /proc entry until it is reaped.
    const std::string entry = "/proc/" + std::to_string(pid);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Without a completion there is nothing to wait on, so the entry is polled.
    while (std::filesystem::exists(entry) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(LaunchTest, ArgumentsArriveUninterpreted) {
    const std::string out = scratch_.Text() + "/arguments";
    const std::string marker = scratch_.Text() + "/injected";
    // After -c, the shell takes the first extra argument, "sh", as $0, so "$@" starts at "hello
    // world". If the text were interpreted on the way, touch would create the marker.
    ASSERT_TRUE(RunShell("printf '%s\\n' \"$@\" > " + out, "sh\nhello world\n$(touch " + marker + ")\na;b|c"));
    EXPECT_EQ(ReadWholeFile(out), "hello world\n$(touch " + marker + ")\na;b|c\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(LaunchTest, ChildInheritsNoDescriptors) {
    // Opened without close-on-exec, and one of them far above the others.
    const std::string held = scratch_.Text() + "/held";
    int handle = open(held.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(dup2(handle, 47), 47);

    const std::string out = scratch_.Text() + "/descriptors";
    bool ran = RunShell("ls -l /proc/self/fd > " + out);
    // Both are closed before the assertion, which would otherwise leave the test early with them
    // open.
    close(47);
    close(handle);
    ASSERT_TRUE(ran);

    const std::string listing = ReadWholeFile(out);
    // Proves that the listing has content; the two absence checks below would pass on an empty
    // file.
    ASSERT_NE(listing.find(" 0 -> "), std::string::npos) << listing;
    EXPECT_EQ(listing.find(held), std::string::npos) << listing;
    EXPECT_EQ(listing.find(" 47 -> "), std::string::npos) << listing;
}

TEST_F(LaunchTest, ChildStartsWithDefaultSignals) {
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    // An ignored signal stays ignored across exec, unlike a caught one, so the child gets the
    // default only if the launch resets it.
    sigaction(SIGPIPE, &ignore, &previous);
    const std::string out = scratch_.Text() + "/signals";
    bool ran = RunShell("grep -E '^Sig(Ign|Blk):' /proc/self/status > " + out);
    sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_TRUE(ran);

    std::istringstream lines(ReadWholeFile(out));
    std::string field, mask;
    int seen = 0;
    while (lines >> field >> mask) {
        ++seen;
        // The masks are hexadecimal with signal n at bit n - 1: SIGPIPE is 13 on Linux, so its bit
        // is 0x1000.
        EXPECT_EQ(std::strtoull(mask.c_str(), nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << field << mask;
    }
    // Both the ignored and the blocked mask must have been read, or the loop could pass without
    // checking anything.
    EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace Quillmar::Process
