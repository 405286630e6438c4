#pragma once
// Runs a piece of a test in a forked child and collects how it ended and
// what it wrote to standard error.

#include <sys/types.h>

#include <functional>
#include <string>

namespace Quillmar::Testing {

struct ChildResult {
    int status = 0;  // as waitpid gives it
    std::string errorText;
};

// The child runs `body` with standard error going to a pipe, then exits 0.
ChildResult RunInChild(const std::function<void()>& body);

bool EndedBySignal(const ChildResult& result, int signal);
bool ExitedWith(const ChildResult& result, int code);

}  // namespace Quillmar::Testing
