/*
 * Checks the crash handler by letting it run for real: a forked child installs it and faults on
 * purpose, and the parent then judges the exit status, the text on standard error and the report
 * files left on disk. The fixture points the program directory at a temporary folder, so the
 * child's reports appear under "Errors" there and Reports and OnlyReport can read them back.
 * Handler installation and added actions live in the child's memory and end with it, so the test
 * process keeps its own signal handling. The handler is expected to end the process with exit code
 * 1, while a fault that failed to happen would give 0.
 */
#include "core/debug/CrashReport.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/thread/Thread.h"
#include "tests/core/debug/support/ChildProcess.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

namespace Quillmar::Debug {
namespace {

namespace fs = std::filesystem;
using Testing::RunInChild;

// The faults are made in assembly so that the sanitizers' checks of the
// compiled code do not catch them first: the crash handler is under test.
[[maybe_unused]] void ReadAddressZero() {
    unsigned long value = 0;
    // The volatile keeps the load although its result is unused. The base register holds 0, which
    // is why the report must show address 0x0000000000000000 and the word "read".
    asm volatile("movq (%1), %0" : "=r"(value) : "r"(0UL) : "memory");
}

// Same address as the read above, so the handler must tell the two apart by the kind of access and
// say "written".
void WriteAddressZero() { asm volatile("movq %0, (%1)" : : "r"(1UL), "r"(0UL) : "memory"); }

void ExecuteData() {
    // The page is readable but lacks PROT_EXEC, so the call below faults on fetching its first
    // instruction, not on a missing page.
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    reinterpret_cast<void (*)()>(page)();
}

void DivideByZero() {
    // idivl divides the 64-bit number in edx:eax by ecx, so edx is cleared to make the dividend
    // plain 1 and ecx is cleared to make the divisor 0.
    asm volatile("xorl %%edx, %%edx; movl $1, %%eax; xorl %%ecx, %%ecx; idivl %%ecx" : : : "eax", "ecx", "edx");
}

// Stands for a signal that the handler catches but has no exception name for; the report then says
// "unknown exception".
void RaiseBadSystemCall() { raise(SIGSYS); }

// Uses up the stack: the volatile array keeps at least 64 bytes in each frame, and the addition
// after the inner call stops it from being turned into a jump. At 64 bytes a frame, 8 MiB is gone
// after at most 131072 calls, long before depth could overflow.
int Recurse(int depth) {
    volatile char frame[64];
    frame[0] = static_cast<char>(depth);
    if (depth == -1) return frame[0];  // never: keeps the call from becoming a loop
    return Recurse(depth + 1) + frame[0];
}

// A signal handler cannot run on a stack that is used up; it needs an alternate signal stack,
// which Linux keeps per thread. This case therefore depends on how Thread::Create prepares its
// threads. The wait keeps the child from returning and exiting with 0 before the overflow happens.
void OverflowStackOnOurThread() {
    ThreadHandle thread = Thread::Create("overflow", [] { return Recurse(0); });
    Thread::Wait(thread.Get());
}

class CrashReportTest : public ::testing::Test {
protected:
    CrashInfo Info() const {
        CrashInfo info;
        // Must come first, since InitCrashInfo fills in programDirectory itself and would undo the
        // folder set below. Version 3, 0 becomes the project number 19030001 that the report is
        // searched for.
        InitCrashInfo(info, "Test Project", MakeProjectNumber(3, 0), 1652);
        std::snprintf(info.buildType, sizeof info.buildType, "Release");
        // The final slash is part of the field's form, as InitCrashInfo also leaves it, so that
        // names can be appended directly.
        std::snprintf(info.programDirectory, sizeof info.programDirectory, "%s/", folder_.Text().c_str());
        return info;
    }

    // Installs the handler in a child and runs the fault there.
    Testing::ChildResult Crash(void (*fault)(), const CrashInfo* info = nullptr) {
        // The info is settled before the fork; without one from the caller, the fixture's defaults
        // serve.
        const CrashInfo used = info != nullptr ? *info : Info();
        return RunInChild([&] {
            InstallCrashHandler(used);
            fault();
        });
    }

    // A missing "Errors" folder counts as no reports, because directory_iterator would throw on
    // it. The order of the paths is unspecified.
    std::vector<fs::path> Reports() const {
        std::vector<fs::path> reports;
        if (!fs::exists(folder_ / "Errors")) return reports;
        for (const auto& entry : fs::directory_iterator(folder_ / "Errors")) reports.push_back(entry.path());
        return reports;
    }

    // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    // With no report it gives an empty string, so the caller's searches fail instead of front()
    // being called on an empty vector.
    std::string OnlyReport() const {
        const auto reports = Reports();
        EXPECT_EQ(reports.size(), 1u);
        return reports.empty() ? std::string() : Testing::ReadWholeFile(reports.front());
    }

    // The child has its own copy of this object after the fork but does not run its destructor, so
    // the folder is still there for the parent to inspect.
    Testing::TemporaryFolder folder_{"quillmar-crash"};
};

TEST(CrashNumbers, ProjectNumberAndKinds) {
    EXPECT_EQ(MakeProjectNumber(3, 0), 19030001);
    EXPECT_EQ(MakeProjectNumber(103, 12), 19030201);
    EXPECT_STREQ(ErrorKindName(kFatalException), "Fatal Exception");
    EXPECT_STREQ(ErrorKindName(kAssertionFailure), "Assertion Failure");
    // A kind outside the known ones gets a printable text, not null.
    EXPECT_STREQ(ErrorKindName(7), "Unknown Error");
}

TEST(CrashInfoTest, ProgramDirectoryAndNoReporterByDefault) {
    CrashInfo info;
    InitCrashInfo(info, "Name", 19030001, 1652);
    EXPECT_STREQ(info.projectName, "Name");
    EXPECT_EQ(info.projectNumber, 19030001);
    const std::string directory = info.programDirectory;
    // Stops the test here, as back() on an empty string is undefined.
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory.back(), '/');
    EXPECT_STREQ(info.reporterPath, "");
}

TEST_F(CrashReportTest, ReadOfAddressZero) {
    const auto result = Crash(&ReadAddressZero);
    // An exit code, not death by SIGSEGV: the handler ends the process itself once the report is
    // written.
    EXPECT_TRUE(Testing::ExitedWith(result, 1));
    EXPECT_NE(result.errorText.find("(ACCESS_VIOLATION) at "), std::string::npos) << result.errorText;
    EXPECT_NE(result.errorText.find(" : error 1: ERROR #1 (0x13370001) Fatal Exception"), std::string::npos);

    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    // The time is written with dots where colons would be usual, and the name has a resolution of
    // one second. The match covers the whole file name.
    EXPECT_TRUE(std::regex_match(reports.front().filename().string(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}\.\d{2}\.\d{2} Crash\.txt)")))
        << reports.front();
    // Raw memory is in the report: only its user may read it.
    struct stat file {
    }, folder{};
    ASSERT_EQ(stat(reports.front().c_str(), &file), 0);
    ASSERT_EQ(stat((folder_ / "Errors").c_str(), &folder), 0);
    // The mask drops the file type bits, which st_mode also holds; a regular file with mode 0600
    // would otherwise compare as 0100600.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    const std::string report = Testing::ReadWholeFile(reports.front());
    // Pieces are searched for one by one, so their order is not checked. They stop just before
    // values that differ from run to run, such as the address after "at " or the number after "RIP
    // = ".
    for (const char* part :
         {"Test Project: Release (build 1652)\r\n",
          "This application has encountered a critical error:\r\n\r\nERROR #1 (0x13370001) Fatal Exception\r\n",
          "Exception:\t0x00000000C0000005 (ACCESS_VIOLATION) at ",
          "\" referenced memory at \"0x0000000000000000\".\r\nThe memory could not be read.\r\n",
          "Project: 19030001\r\nBuild: 1652\r\nProject Name: Test Project\r\n", "    x86 Registers\r\n",
          "      RIP = ", "    Stack Trace (Manual)\r\n", " [Current Thread] ---\r\n", "    Memory Dump\r\n",
          "Stack: 1024 bytes starting at (RSP = ", "    Loaded Modules\r\n", "DBG-MODULE<"}) {
        EXPECT_NE(report.find(part), std::string::npos) << part;
    }
    // The first frame is the faulting instruction, inside the test program.
    std::smatch rip;
    ASSERT_TRUE(std::regex_search(report, rip, std::regex("RIP = ([0-9A-F]{16})")));
    // The leading line break rules out the register line, where the number follows "RIP = ". The
    // code dump must start at the same address.
    EXPECT_NE(report.find("\r\n" + rip[1].str() + " "), std::string::npos);
    EXPECT_NE(report.find("Code: 16 bytes starting at (RIP = " + rip[1].str() + ")"), std::string::npos);
}

TEST_F(CrashReportTest, FaultsAreNamed) {
    struct Case {
        void (*fault)();
        const char* name;
        const char* access;  // the detail's last word, or null for no detail
    };
    const Case cases[] = {
        {&WriteAddressZero, "ACCESS_VIOLATION", "written"},     {&ExecuteData, "ACCESS_VIOLATION", "executed"},
        {&DivideByZero, "INT_DIVIDE_BY_ZERO", nullptr},         {&RaiseBadSystemCall, "unknown exception", nullptr},
        {&OverflowStackOnOurThread, "STACK_OVERFLOW", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture folder, so earlier reports have to go or OnlyReport would
        // count them too.
        fs::remove_all(folder_ / "Errors");
        const auto result = Crash(c.fault);
        EXPECT_TRUE(Testing::ExitedWith(result, 1)) << result.status;
        const std::string report = OnlyReport();
        EXPECT_NE(report.find(std::string(" (") + c.name + ") at "), std::string::npos);
        // Only plain access violations carry the memory sentence. A stack overflow also arrives as
        // a memory fault, yet it must be named without that detail.
        if (c.access != nullptr)
            EXPECT_NE(report.find(std::string("The memory could not be ") + c.access + "."), std::string::npos);
        else
            EXPECT_EQ(report.find("The memory could not be"), std::string::npos);
    }
}

TEST_F(CrashReportTest, TwoThreadsCrashingMakeOneReport) {
    const auto result = Crash([] {
        // Static, so the lambdas can use it without capturing it; Crash takes a plain function
        // pointer, which a capturing lambda cannot become.
        static std::atomic<bool> go{false};
        std::thread first([] {
            while (!go.load()) {
            }
            ReadAddressZero();
        });
        std::thread second([] {
            while (!go.load()) {
            }
            ReadAddressZero();
        });
        // Releases both spinning threads together, so that their faults fall close to each other.
        // The later one must neither write a second report nor end the process before the first
        // report is done.
        go.store(true);
        // Neither join is expected to return; they hold this thread until the handler ends the
        // process.
        first.join();
        second.join();
    });
    EXPECT_TRUE(Testing::ExitedWith(result, 1));
    EXPECT_EQ(Reports().size(), 1u);
}

void FaultingAction(const ErrorReport&) { ReadAddressZero(); }

TEST_F(CrashReportTest, FaultInsideAnActionLeavesTheFailureFile) {
    const CrashInfo info = Info();
    const std::string folder = folder_.Text();
    const auto result = RunInChild([&] {
        // The failure file is looked for in this folder, so the child makes it its working
        // directory first. Code 3 differs from the handler's 1 and would show that this step
        // failed.
        if (chdir(folder.c_str()) != 0) _exit(3);
        InstallCrashHandler(info);
        AddReportAction(&FaultingAction);
        // A different fault from the one in the action: the file must name this one (0xC0000094),
        // not the later read fault (0xC0000005).
        DivideByZero();
    });
    EXPECT_TRUE(Testing::ExitedWith(result, 1));
    const std::string failure = Testing::ReadWholeFile(folder_ / "exception-failed.txt");
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(
        failure.rfind("Exception handler died\r\nOriginal exception:\r\n0x00000000C0000094 (INT_DIVIDE_BY_ZERO)", 0),
        0u)
        << failure;
    // The text report ran before the failing action.
    EXPECT_EQ(Reports().size(), 1u);
}

TEST_F(CrashReportTest, AtMostSixteenActions) {
    const CrashInfo info = Info();
    const auto result = RunInChild([&] {
        InstallCrashHandler(info);
        int added = 0;
        while (added < 100 && AddReportAction(&FaultingAction)) ++added;
        // The count travels as the exit code, which has room for 0 to 255; the bound of 100 keeps
        // it in range and ends the loop even if no limit applied. Nothing faults here, so the
        // actions do not run.
        _exit(added);
    });
    // The text report and the reporter launch take two of the sixteen.
    EXPECT_TRUE(Testing::ExitedWith(result, 14)) << result.status;
}

TEST_F(CrashReportTest, ReporterGetsThePathAsOneArgument) {
    const fs::path reporter = folder_ / "reporter";
    const fs::path record = folder_ / "reporter-arguments";
    // The script writes the argument count and the first argument to a ".part" file and then
    // renames it, so the record is complete as soon as its name exists.
    Testing::WriteWholeFile(reporter, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" + record.string() +
                                          ".part\"\nmv \"" + record.string() + ".part\" \"" + record.string() + "\"\n");
    fs::permissions(reporter, fs::perms::owner_all);
    CrashInfo info = Info();
    std::snprintf(info.reporterPath, sizeof info.reporterPath, "%s", reporter.c_str());

    const auto result = Crash(&ReadAddressZero, &info);
    EXPECT_TRUE(Testing::ExitedWith(result, 1));
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    // The reporter is a process of its own and may still be running when the child has ended,
    // hence a wait of up to 500 times 10 ms, or 5 seconds.
    for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The report's name has two spaces in it, so a path split at spaces would arrive as several
    // arguments and the count would not be 1.
    EXPECT_EQ(Testing::ReadWholeFile(record), "1\n" + reports.front().string() + "\n");
}

// Without an "Errors" folder to be had, the report goes beside the program.
TEST_F(CrashReportTest, ProgramFolderWhenErrorsCannotBeMade) {
    // A regular file holds the name, so no folder can be made there.
    Testing::WriteWholeFile(folder_ / "Errors", "a file in the way");
    const auto result = Crash(&ReadAddressZero);
    EXPECT_TRUE(Testing::ExitedWith(result, 1));
    int reports = 0;
    // Reports cannot be used here: "Errors" exists but is a file, and iterating over it would
    // throw.
    for (const auto& entry : fs::directory_iterator(folder_.Path()))
        reports += entry.path().filename().string().ends_with(" Crash.txt") ? 1 : 0;
    EXPECT_EQ(reports, 1);
}

}  // namespace
}  // namespace Quillmar::Debug
