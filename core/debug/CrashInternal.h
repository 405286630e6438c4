#pragma once
// What the crash handler and its report actions share. Everything here is
// filled when crash reporting is installed and only read by the handler.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/debug/CrashReport.h"

namespace Quillmar::Debug::Crash {

// A loaded module's load segments, noted at installation so that the raw
// stack walk can name modules without the loader's lock.
struct ModuleSnapshot {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::uintptr_t segmentStarts[8] = {};
    int segmentCount = 0;
    char path[kCrashPathBytes] = {};
};

inline constexpr std::size_t kMaxModules = 256;

struct Prepared {
    CrashInfo info;
    char programPath[kCrashPathBytes] = {};
    char programName[64] = {};
    char user[64] = {};
    char computer[64] = {};
    long utcOffsetSeconds = 0;
    ModuleSnapshot modules[kMaxModules];
    std::size_t moduleCount = 0;
};

Prepared& State();

// Writes every byte, retrying after interruptions; false on an error.
bool WriteAll(int fd, std::string_view text);

// Reads memory of this process without faulting; false when unreadable.
bool ReadMemory(std::uintptr_t address, void* output, std::size_t size);

void TextReportAction(const ErrorReport& report);
void ReporterLaunchAction(const ErrorReport& report);

// Remembered by the text report for the reporter launch.
void SetLastReportPath(std::string_view path);

}  // namespace Quillmar::Debug::Crash
