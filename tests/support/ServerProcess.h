#pragma once
// Third-party servers a test starts on 127.0.0.1 (nginx, an HTTP proxy). The
// program is stopped and reaped when its object goes away.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Quillmar::Testing {

class ServerProcess {
public:
    // Starts the program (arguments[0] is its path) with its output in `log`.
    ServerProcess(const std::vector<std::string>& arguments, const std::filesystem::path& log);
    // Stops the program: SIGTERM, then SIGKILL when it has not ended within
    // five seconds.
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    // Still running (reaps it when it has ended).
    bool Running();

    // Waits until the loopback port accepts a connection, for at most `limit`;
    // false when the program ends first or the time runs out.
    bool WaitForPort(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    pid_t pid_ = -1;
};

// A loopback port that was free a moment ago.
std::uint16_t FreeLoopbackPort();

// Removes the proxy variables of the environment the tests were started in,
// so that no request of a test leaves the machine through a proxy.
void ClearProxyEnvironment();

}  // namespace Quillmar::Testing
