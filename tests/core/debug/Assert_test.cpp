/*
 * Checks the text of an assertion report, where it is written and how the process ends.
 * FormatAssertion is compared directly at a fixed time. Failing assertions run in a child process,
 * whose exit status and standard error the test then inspects. As the child takes its own time
 * stamp, the tests note the time before and after and accept any whole second between. Handlers
 * are set inside the child, so the test process keeps its own.
 */
#include "core/debug/Assert.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/system/ProgramPaths.h"
#include "core/time/Calendar.h"
#include "tests/core/debug/support/ChildProcess.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

namespace Quillmar::Debug {
namespace {

// 2024-03-05 06:07:08.999 UTC: the report shows whole seconds, never rounded up.
constexpr CoreTime kFixedTime = 762934028LL * 1000000000 + 999000000;

// The report line as it should read at some second between two times.
bool IsReportLineBetween(const std::string& line, CoreTime before, CoreTime after, const std::string& tail) {
    constexpr CoreTime kSecond = 1000000000;
    // Starts at the whole second that contains the earlier time: for 10.9 s and 12.1 s it tries
    // 10, 11 and 12.
    for (CoreTime time = before - before % kSecond; time <= after; time += kSecond) {
        const CalendarTime when = Time::ToCalendar(time);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d  ", when.year, when.month, when.day,
                      when.hour, when.minute, when.second);
        if (line == stamp + tail) return true;
    }
    return false;
}

TEST(AssertFormat, ReportLine) {
    struct Case {
        const char* expression;
        const char* message;
        const char* file;
        std::int32_t line;
        const char* text;
    };
    // The fixed time is 762934028 seconds and 999 ms after the start of 2000, which gives the
    // stamp below. The rows also show that backslashes in the path become slashes, percent signs
    // in a message are printed as they are, and null pointers become empty text.
    const Case cases[] = {
        {"a == b", "sizes differ", "core/x/Y.cpp", 42,
         "2024/03/05 06:07:08  core/x/Y.cpp(42) : Assertion failed: a == b  \"sizes differ\"\n"},
        {"p != nullptr", "100% %s %n", "core\\x\\Y.cpp", 7,
         "2024/03/05 06:07:08  core/x/Y.cpp(7) : Assertion failed: p != nullptr  \"100% %s %n\"\n"},
        {nullptr, nullptr, nullptr, 0, "2024/03/05 06:07:08  (0) : Assertion failed:   \"\"\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatAssertion(kFixedTime, c.expression, c.message, c.file, c.line), c.text);
}

TEST(AssertFormat, OverlongPartsAreCut) {
    const std::string path(1000, 'p');
    const std::string message(4000, 'm');
    const std::string text = FormatAssertion(kFixedTime, "e", message.c_str(), path.c_str(), 1);
    // Both limits count a terminating NUL, so the text holds one character less. The path is cut
    // by itself first, which is why its line number still follows; the long message then fills the
    // rest.
    EXPECT_EQ(text.size(), kAssertTextBytes - 1);
    EXPECT_NE(text.find("  " + std::string(kSourcePathBytes - 1, 'p') + "(1)"), std::string::npos);
}

// The test framework builds a new fixture for each test, so each one writes to a temporary folder
// of its own.
class AssertReport : public ::testing::Test {
protected:
    Testing::TemporaryFolder folder_;
};

TEST_F(AssertReport, WritesTheLineToStandardErrorAndTheLogThenEndsTheProcess) {
    ASSERT_FALSE(folder_.Text().empty());
    // The test does not create this folder; the report has to.
    const std::string errors = folder_.Text() + "/Errors";
    const CoreTime before = Time::Now();
    const Testing::ChildResult child =
        Testing::RunInChild([&] { ReportAssertion(errors, "count > 0", "no pieces", "core/y/Z.cpp", 77); });
    const CoreTime after = Time::Now();

    EXPECT_TRUE(Testing::EndedBySignal(child, SIGABRT)) << child.status;
    const std::string tail = "core/y/Z.cpp(77) : Assertion failed: count > 0  \"no pieces\"\n";
    EXPECT_TRUE(IsReportLineBetween(child.errorText, before, after, tail)) << child.errorText;
    // The log must hold the very same line, stamp included, so one text serves both outputs.
    EXPECT_EQ(Testing::ReadWholeFile(errors + "/Assert.log"), child.errorText);

    struct stat status {};
    ASSERT_EQ(stat(errors.c_str(), &status), 0);
    // The mask 0022 picks the write bits of the group and of others.
    EXPECT_EQ(status.st_mode & 0022, 0u) << "the folder must not be writable by others";
}

TEST_F(AssertReport, AppendsToAnExistingLog) {
    ASSERT_FALSE(folder_.Text().empty());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the child starts.
    std::ofstream(folder_.Text() + "/Assert.log") << "earlier\n";
    const Testing::ChildResult child =
        Testing::RunInChild([&] { ReportAssertion(folder_.Text(), "x", "y", "f.cpp", 1); });
    EXPECT_TRUE(Testing::EndedBySignal(child, SIGABRT));
    EXPECT_EQ(Testing::ReadWholeFile(folder_.Text() + "/Assert.log"), "earlier\n" + child.errorText);
}

TEST_F(AssertReport, UnwritableLogStillLeavesTheLineOnStandardError) {
    ASSERT_FALSE(folder_.Text().empty());
    // Opening a folder for writing fails even for root, whom permission bits would not stop.
    std::filesystem::create_directories(folder_.Text() + "/Assert.log");  // a folder where the file should go
    const Testing::ChildResult child =
        Testing::RunInChild([&] { ReportAssertion(folder_.Text(), "x", "y", "f.cpp", 1); });
    EXPECT_TRUE(Testing::EndedBySignal(child, SIGABRT));
    EXPECT_NE(child.errorText.find("f.cpp(1) : Assertion failed: x  \"y\"\n"), std::string::npos);
}

TEST(AssertDefault, FailedAssertionReportsUnderTheProgramDirectoryAndEnds) {
    char directory[4096];
    ASSERT_TRUE(Process::GetExecutableDirectory(directory));
    const std::string log = std::string(directory) + "Errors/Assert.log";
    // The process id tells this run's line from those of earlier runs in the same log.
    const std::string marker = "default handler " + std::to_string(getpid());
    // Must equal the position of the macro call four lines further down. Adding or removing a line
    // between them, even a comment, breaks the expected text.
    const int line = __LINE__ + 4;
    const CoreTime before = Time::Now();
    const Testing::ChildResult child = Testing::RunInChild([&] {
        SetAssertHandler(nullptr);  // the default, as a process starts with
        QUILLMAR_ASSERT(1 + 1 == 3, marker.c_str());
    });
    const CoreTime after = Time::Now();

    EXPECT_TRUE(Testing::EndedBySignal(child, SIGABRT)) << child.status;
    const std::string tail =
        std::string(__FILE__) + "(" + std::to_string(line) + ") : Assertion failed: 1 + 1 == 3  \"" + marker + "\"\n";
    EXPECT_TRUE(IsReportLineBetween(child.errorText, before, after, tail)) << child.errorText;
    const std::string logged = Testing::ReadWholeFile(log);
    // Searches instead of comparing, because this log lies beside the program and may already hold
    // other lines.
    EXPECT_NE(logged.find(child.errorText), std::string::npos) << log;
    // Deletes the log only if this run's line is all it contains. The error code overloads keep a
    // failed removal from throwing.
    if (logged == child.errorText) {  // leave no trace of a passing run
        std::error_code ignored;
        std::filesystem::remove(log, ignored);
        std::filesystem::remove(std::filesystem::path(log).parent_path(), ignored);  // only when empty
    }
}

// Handlers installed by the program: only they run, and the process ends
// even when one returns.
void ExitingHandler(const char* expression, const char* message, const char*, std::int32_t) {
    // Standard error is unbuffered, so the text is out before _exit, which flushes no streams.
    std::fprintf(stderr, "exiting: %s / %s\n", expression, message);
    _exit(7);
}

// Comes back to the caller on purpose; the process must then still end with SIGABRT.
void ReturningHandler(const char* expression, const char*, const char*, std::int32_t) {
    std::fprintf(stderr, "returning: %s\n", expression);
}

TEST(AssertHandler, OnlyTheInstalledHandlerRuns) {
    struct Case {
        AssertHandler handler;
        int exitCode;  // -1: ended by SIGABRT
        const char* errorText;
    };
    const Case cases[] = {
        {&ExitingHandler, 7, "exiting: ready / not ready\n"},
        {&ReturningHandler, -1, "returning: ready\n"},
    };
    for (const Case& c : cases) {
        const Testing::ChildResult child = Testing::RunInChild([&] {
            SetAssertHandler(c.handler);
            const bool ready = false;
            QUILLMAR_ASSERT(ready, "not ready");
        });
        // The exact comparison also shows that the default report line was not written beside the
        // handler's text.
        EXPECT_EQ(child.errorText, c.errorText);
        if (c.exitCode >= 0)
            EXPECT_TRUE(Testing::ExitedWith(child, c.exitCode)) << child.status;
        else
            EXPECT_TRUE(Testing::EndedBySignal(child, SIGABRT)) << child.status;
    }
}

TEST(AssertMacro, PassingConditionIsEvaluatedOnceAndDoesNothing) {
    int evaluations = 0;
    // A second evaluation would raise the counter to 2, which the check below would catch.
    QUILLMAR_ASSERT(++evaluations == 1, "evaluated once");
    EXPECT_EQ(evaluations, 1);
}

}  // namespace
}  // namespace Quillmar::Debug
