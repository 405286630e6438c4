#pragma once
// Failed assertions. The process keeps one handler; it starts as
// DefaultAssertHandler and the program may install its own. Whatever the
// handler does, a failed assertion ends the process.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/time/CoreTime.h"

namespace Quillmar::Debug {

using AssertHandler = void (*)(const char* expression, const char* message, const char* file, std::int32_t line);

// Installs the handler of every later failed assertion; null puts the
// default back.
void SetAssertHandler(AssertHandler handler);

// Reports into "Errors/Assert.log" under the program's directory.
[[noreturn]] void DefaultAssertHandler(const char* expression, const char* message, const char* file,
                                       std::int32_t line);

// Longest report line and source path, terminators included; longer ones are cut.
inline constexpr std::size_t kAssertTextBytes = 2048;
inline constexpr std::size_t kSourcePathBytes = 256;

// "YYYY/MM/DD hh:mm:ss  file(line) : Assertion failed: expression  "message"\n"
// at the given time, in UTC. Null texts count as empty.
std::string FormatAssertion(CoreTime time, const char* expression, const char* message, const char* file,
                            std::int32_t line);

// What a handler does: the report line (at the current time) to standard
// error and appended to folder + "/Assert.log" (the folder made 0755; an
// empty folder writes no file), then a break into an attached debugger, then
// the end of the process. A file that cannot be written is skipped.
[[noreturn]] void ReportAssertion(std::string_view folder, const char* expression, const char* message,
                                  const char* file, std::int32_t line);

// Runs the installed handler; should it return, ends the process all the same.
[[noreturn]] void AssertFailed(const char* expression, const char* message, const char* file, std::int32_t line);

}  // namespace Quillmar::Debug

// Checks a condition in every build; `message` is a text shown with the report.
#define QUILLMAR_ASSERT(expression, message)                                                            \
    do {                                                                                                \
        if (!(expression)) ::Quillmar::Debug::AssertFailed(#expression, (message), __FILE__, __LINE__); \
    } while (false)
