/*
 * Starts Xvfb as a child process and learns the display number it picked by reading a pipe. The
 * constructor blocks until that number has come or the wait has failed. Each failure leaves the
 * name empty, which is how Started() reports it. The process id kept from the spawn is what the
 * destructor stops.
 */
#include "tests/support/VirtualDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace Quillmar::Testing {
namespace {

constexpr int kDisplayFd = 3;
constexpr int kStartLimitMs = 20000;

}  // namespace

VirtualDisplay::VirtualDisplay() {
    const std::string program = FindProgram("Xvfb");
    int ready[2];
    if (program.empty() || pipe2(ready, O_CLOEXEC) != 0) return;
    // Xvfb writes the display number it chose to the descriptor it is given.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipe ends are close-on-exec, so only this copy on descriptor 3 survives into Xvfb.
    posix_spawn_file_actions_adddup2(&actions, ready[1], kDisplayFd);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv{program,     "-displayfd", std::to_string(kDisplayFd),
                                  "-nolisten", "tcp",        "-screen",
                                  "0",         "640x480x24", "-noreset"};
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const bool spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, an Xvfb that exits early shows up as end of file in the
    // loop below.
    close(ready[1]);
    if (!spawned) {
        close(ready[0]);
        return;
    }
    pid_ = pid;
    std::string number;
    pollfd wait{ready[0], POLLIN, 0};
    // The number may come in pieces, so reading goes on to the newline: "99\n" gives the name
    // ":99".
    while (number.find('\n') == std::string::npos && poll(&wait, 1, kStartLimitMs) > 0) {
        char buffer[32];
        const ssize_t got = read(ready[0], buffer, sizeof buffer);
        if (got <= 0) break;
        number.append(buffer, static_cast<std::size_t>(got));
    }
    close(ready[0]);
    if (const auto end = number.find('\n'); end != std::string::npos && end > 0) name_ = ":" + number.substr(0, end);
}

VirtualDisplay::~VirtualDisplay() { StopProgram(pid_); }

ProgramResult VirtualDisplay::Run(std::vector<std::string> argv, std::chrono::milliseconds limit) const {
    // Going through env sets DISPLAY for the child alone and leaves this process's environment as
    // it is.
    argv.insert(argv.begin(), {"env", "DISPLAY=" + name_});
    return RunProgram(argv, limit);
}

}  // namespace Quillmar::Testing
