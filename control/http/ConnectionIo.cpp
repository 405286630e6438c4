#include "control/http/ConnectionIo.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace Agent {
namespace {

constexpr std::size_t kDrainBufferSize = 4096;
constexpr int kMostDrainReads = 16;

int MillisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

WaitResult WaitForSocket(int socket, bool forWriting, Clock::time_point deadline, const StopSignal& stop)
{
    for (;;) {
        if (stop.IsSet()) return WaitResult::Stopped;
        pollfd fds[2] = {{socket, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0}, {stop.Fd(), POLLIN, 0}};
        const int timeout = MillisecondsUntil(deadline);
        const int ready = poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Failed;
        }
        if (fds[1].revents != 0) return WaitResult::Stopped;
        if (fds[0].revents != 0) return WaitResult::Ready;  // errors and hang-ups show in the next call
        if (timeout == 0 || Clock::now() >= deadline) return WaitResult::TimedOut;
    }
}

ssize_t ReceiveSome(int socket, char* buffer, std::size_t size, Clock::time_point deadline, const StopSignal& stop,
                    WaitResult* wait)
{
    for (;;) {
        *wait = WaitForSocket(socket, false, deadline, stop);
        if (*wait != WaitResult::Ready) return -1;
        const ssize_t received = recv(socket, buffer, size, MSG_DONTWAIT);
        if (received >= 0) return received;
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
}

bool SendAll(int socket, std::string_view bytes, Clock::time_point deadline, const StopSignal& stop)
{
    while (!bytes.empty()) {
        const ssize_t sent = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (WaitForSocket(socket, true, deadline, stop) != WaitResult::Ready) return false;
    }
    return true;
}

void FinishReply(int socket, Clock::time_point deadline, const StopSignal& stop)
{
    shutdown(socket, SHUT_WR);
    char buffer[kDrainBufferSize];
    WaitResult wait;
    for (int reads = 0; reads < kMostDrainReads; ++reads)
        if (ReceiveSome(socket, buffer, sizeof buffer, deadline, stop, &wait) <= 0) return;
}

void DiscardPending(int socket)
{
    char buffer[kDrainBufferSize];
    for (int reads = 0; reads < kMostDrainReads; ++reads)
        if (recv(socket, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) return;
}

}  // namespace Agent
