#pragma once
// Starting other programs. A program is started directly from its path with
// an argument vector: no shell ever sees the arguments, and the child gets
// none of this process's descriptors above standard error. Every child is
// reaped when it ends.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace Quillmar::Process {

using CompletionFunction = void (*)(void* userData);

// Starts programPath with one argument per non-empty line of arguments (lines
// separated by "\n"), in this process's environment and working folder. The
// process id is stored in processId when given. With a completion function,
// the function is called with userData once the program has ended, from
// DispatchCompletions. True when the program was started.
bool Launch(std::string_view programPath, std::string_view arguments, CompletionFunction completion, void* userData,
            pid_t* processId = nullptr);

// The command line of a launch as text (for logs): the program path in double
// quotes, then a space and each non-empty line. A line with a tab, a space or
// a double quote is written in double quotes, each double quote preceded by a
// backslash and the backslashes before it (or before the closing quote)
// doubled, so that the text reads back as the same arguments.
std::string BuildCommandLine(std::string_view arguments, std::string_view programPath);

// Calls, on the calling thread, the completion functions of launched programs
// that have ended since the last call, and returns how many ran. The thread
// that launches programs calls it from its loop.
std::size_t DispatchCompletions();

// Sets the function called (from a background thread) whenever a completion
// is waiting, so that the launching thread's loop can run DispatchCompletions
// at once. An empty function removes it; once this returns, the old function
// is no longer running. The function must not call SetCompletionWakeup.
void SetCompletionWakeup(std::function<void()> wakeup);

}  // namespace Quillmar::Process
