#pragma once
// Debugger and diagnostic helpers.

#include <span>

namespace Quillmar::Debug {

// True when a debugger (or any other tracer) is attached to the process.
bool IsDebuggerAttached();
// Stops in an attached debugger; without one it simply returns. A tracer
// that hands the stop signal on to the process does not end it either.
void Break();
// Writes the text to the standard error stream; a null text writes nothing.
void PutError(const char* text);
// A copy of a source path for reports, with '\' turned into '/', cut to the
// output's size and always terminated. No source-root prefix is removed.
void StripSourceRoot(const char* path, std::span<char> output);

}  // namespace Quillmar::Debug
