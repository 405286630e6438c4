#pragma once
// Runs a program for a test: argument vector, no shell, standard output and
// standard error collected, killed when it outlives its time.

#include <chrono>
#include <string>
#include <vector>

namespace Quillmar::Testing {

struct ProgramResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;   // -1 when it did not exit normally
    std::string output;  // standard output
    std::string errors;  // standard error
};

ProgramResult RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// Starts a program in the background with its output thrown away; the
// process id, or -1.
int StartProgram(const std::vector<std::string>& argv);
// Ends a program started so (SIGTERM, then SIGKILL after two seconds) and reaps it.
void StopProgram(int pid);

// The full path of a program found on PATH; empty when there is none.
std::string FindProgram(const std::string& name);

}  // namespace Quillmar::Testing
