#pragma once
// Test helper: a forked child that runs a function and reports through a
// pipe, every wait bounded in time.

#include <sys/types.h>

#include <functional>

namespace Quillmar::Storage::Testing {

// A child process running body(). body gets a Signal to send single bytes to
// the parent and a Wait to receive bytes from it; the child's exit code is
// body's result (or 99 when body throws or a wait times out).
class ChildProcess {
public:
    struct Channel {
        int toParent = -1;
        int fromParent = -1;
        void Signal(char byte) const;
        // False when no byte came within the time limit.
        bool Wait(char& byte, int timeoutMs = 10000) const;
        // Tells the parent it is ready and waits to be killed (0 when it is not).
        int ReadyForKill() const;
    };

    explicit ChildProcess(const std::function<int(const Channel&)>& body);
    ~ChildProcess();  // kills and reaps a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    void Signal(char byte) const;
    bool Wait(char& byte, int timeoutMs = 10000) const;
    // The child's exit code, -signal when it was killed, or -1000 after the
    // time limit (the child is then killed).
    int Join(int timeoutMs = 10000);
    void Kill();
    // Waits for the child's ReadyForKill, kills it and joins it (-1001 when
    // it never got ready).
    int KillOnceReady();

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

}  // namespace Quillmar::Storage::Testing
