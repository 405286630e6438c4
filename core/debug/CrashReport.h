#pragma once
// Crash reports. Once installed, a fatal signal on any thread (a bad memory
// access, an illegal instruction, an arithmetic fault, an abort, a bad system
// call) becomes a text report in "Errors" beside the program, a line on
// standard error and, when an error reporter is installed beside the program,
// a launch of it with the report's path; then the process ends with exit code 1.
//
// The handler runs on the crashing thread's alternate signal stack. What it
// writes first (registers, raw stack addresses, memory) is made with
// async-signal-safe calls only; the file is synced before anything that
// might not be (symbol names, the module list) is attempted. Reports are
// created 0600 in a folder only the user can enter.

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace Quillmar::Debug {

inline constexpr std::uint32_t kFatalException = 0x13370001;
inline constexpr std::uint32_t kAssertionFailure = 0x13370002;

// "Fatal Exception", "Assertion Failure" or "Unknown Error".
const char* ErrorKindName(std::uint32_t kind);

// 19000001 + (major % 100) * 10000 + (minor % 10) * 100.
std::int32_t MakeProjectNumber(std::int32_t major, std::int32_t minor);

inline constexpr std::size_t kCrashPathBytes = 260;

struct CrashInfo {
    char reporterPath[kCrashPathBytes] = {};      // empty: no reporter is started
    char programDirectory[kCrashPathBytes] = {};  // with its final separator
    char projectName[64] = {};
    char buildType[64] = {};
    std::int32_t projectNumber = 0;
    std::int32_t buildNumber = 0;
};

// What a crash handler knows of the signal.
struct CrashContext {
    int signal = 0;
    const siginfo_t* info = nullptr;
    const ucontext_t* context = nullptr;
    std::uintptr_t instructionPointer = 0;
    std::uintptr_t stackPointer = 0;
    std::uintptr_t framePointer = 0;
    pid_t threadId = 0;
};

// The texts of the report being made, in fixed buffers.
struct ReportText {
    char debuggerLine[128];
    char errorLine[128];
    char message[2048];
    char programPath[kCrashPathBytes];
    char programDirectory[kCrashPathBytes];
    char programName[64];
    char timeName[64];
    char folder[kCrashPathBytes];
};

struct ErrorReport {
    const char* summary = nullptr;  // the signal line
    std::int32_t line = -1;
    std::uint32_t kind = kFatalException;
    std::int32_t exitCode = 1;
    const char* detail = nullptr;  // the memory access of an access violation, else null
    const CrashContext* context = nullptr;
    ReportText* text = nullptr;
};

using ReportFilter = bool (*)(const ErrorReport& report);
using ReportAction = void (*)(const ErrorReport& report);

// Registers an action run, in order of registration, for every report its
// filter accepts; a null filter accepts all. At most 16; false beyond that.
bool AddReportAction(ReportAction action, ReportFilter filter = nullptr);

// Fills the description for this program: its directory and the first
// error reporter found in it among the build's two configured names.
void InitCrashInfo(CrashInfo& info, const char* projectName, std::int32_t projectNumber, std::int32_t buildNumber);
// Keeps a copy of the description, prepares everything the handler needs,
// gives the calling thread an alternate signal stack, installs the signal
// handlers and registers the text report and the reporter launch.
void InstallCrashHandler(const CrashInfo& info);
void InstallCrashReporting(const char* projectName, const char* buildType, std::int32_t projectNumber,
                           std::int32_t buildNumber);
// As start-up calls it: build type "Release", the number made to end in 1.
void InitCrashReporting(const char* projectName, std::int32_t projectNumber, std::int32_t buildNumber);

// The path of the last text report written ("" before one).
const char* LastReportPath();

}  // namespace Quillmar::Debug
