/*
 * Forks a child to run a test body, gathers its standard error through a pipe, and interprets the
 * wait status.
 */
#include "tests/core/debug/support/ChildProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace Quillmar::Testing {

ChildResult RunInChild(const std::function<void()>& body) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("no pipe");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("no child");
    if (child == 0) {
        dup2(pipeEnds[1], STDERR_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        body();
        // _exit skips the exit handlers and buffered output inherited from the parent.
        _exit(0);
    }
    // While the parent held this end open, the read loop would never see the end of the pipe.
    close(pipeEnds[1]);
    ChildResult result;
    char buffer[4096];
    for (ssize_t length; (length = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        result.errorText.append(buffer, static_cast<std::size_t>(length));
    close(pipeEnds[0]);
    // Waiting comes after reading, as a child blocked on a full pipe could not end.
    waitpid(child, &result.status, 0);
    return result;
}

bool EndedBySignal(const ChildResult& result, int signal) {
    return WIFSIGNALED(result.status) && WTERMSIG(result.status) == signal;
}

bool ExitedWith(const ChildResult& result, int code) {
    return WIFEXITED(result.status) && WEXITSTATUS(result.status) == code;
}

}  // namespace Quillmar::Testing
