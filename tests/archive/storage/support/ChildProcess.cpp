/*
 * Runs a function in a forked child process and exchanges single bytes with it over two pipes, one
 * for each direction. The constructor forks, and each side closes the pipe ends it does not use.
 * After that the parent and the child's Channel go through the same SendByte and ReceiveByte. Join
 * sets pid_ to -1 once the child is reaped, so a later Kill or the destructor does not signal a
 * process number the system may have reused.
 */
#include "tests/archive/storage/support/ChildProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace Quillmar::Storage::Testing {
namespace {

void SendByte(int fd, char byte) {
    while (write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

bool ReceiveByte(int fd, char& byte, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    int ready;
    while ((ready = poll(&entry, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    // A closed pipe also wakes poll, but read then returns 0 bytes, so a peer that has exited
    // gives false without the full wait.
    return ready == 1 && read(fd, &byte, 1) == 1;
}

}  // namespace

void ChildProcess::Channel::Signal(char byte) const { SendByte(toParent, byte); }
bool ChildProcess::Channel::Wait(char& byte, int timeoutMs) const { return ReceiveByte(fromParent, byte, timeoutMs); }

int ChildProcess::Channel::ReadyForKill() const {
    Signal('r');
    char byte;
    Wait(byte, 20000);
    return 0;
}

ChildProcess::ChildProcess(const std::function<int(const Channel&)>& body) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        close(up[0]);
        close(down[1]);
        int code = 99;
        try {
            code = body(Channel{up[1], down[0]});
        } catch (...) {
        }
        // _exit skips the exit handlers and stdio buffers the child inherited by the fork, which
        // would otherwise run or be flushed twice.
        _exit(code);
    }
    close(up[1]);
    close(down[0]);
    fromChild_ = up[0];
    toChild_ = down[1];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        Kill();
        Join();
    }
    close(fromChild_);
    close(toChild_);
}

void ChildProcess::Signal(char byte) const { SendByte(toChild_, byte); }
bool ChildProcess::Wait(char& byte, int timeoutMs) const { return ReceiveByte(fromChild_, byte, timeoutMs); }

void ChildProcess::Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
}

int ChildProcess::KillOnceReady() {
    char byte;
    if (!Wait(byte)) {
        // With a limit of 0 Join looks once and kills a child still running.
        Join(0);
        return -1001;
    }
    Kill();
    return Join();
}

int ChildProcess::Join(int timeoutMs) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    // An exit code stays as it is and a signal is negated: SIGKILL gives -9.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace Quillmar::Storage::Testing
