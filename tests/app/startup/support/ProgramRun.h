#pragma once
// Runs the built program as a child process in a temporary folder of its own,
// with its settings and runtime folders inside that folder, and reads what
// it printed. Every wait is bounded; a child still running at the end is
// killed and reaped.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

namespace Quillmar::Testing {

class ProgramRun {
public:
    // The child runs in a fresh folder whose name starts with `name`.
    explicit ProgramRun(const std::string& name);
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    const std::filesystem::path& Folder() const { return folder_.Path(); }

    // Starts the program with the arguments; false when it cannot start.
    bool Start(const std::vector<std::string>& arguments);
    // Waits for the end; the exit status, or nothing when it is still running
    // after the time-out or did not exit normally. A sanitizer report of the
    // program fails the test.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    // Start and Wait.
    std::optional<int> Run(const std::vector<std::string>& arguments,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool Signal(int signal) const;
    // Waits until standard output holds the text; false after the time-out
    // or once the program has ended without it.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);

    std::string StandardOutput() const { return ReadWholeFile(folder_ / "stdout.txt"); }
    std::string StandardError() const { return ReadWholeFile(folder_ / "stderr.txt"); }

private:
    TemporaryFolder folder_;
    pid_t child_ = -1;
};

}  // namespace Quillmar::Testing
