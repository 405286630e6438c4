/*
 * Sends and receives single UDP datagrams over a connected, non-blocking socket. Since the socket
 * itself does not wait, ReceiveDatagram does the waiting with poll against a steady-clock
 * deadline. Only ConnectDatagramSocket stores a network error code; the other two answer through
 * their return values.
 */
#include "core/net/Datagram.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "core/error/ErrorCodes.h"

namespace Quillmar::Net {

bool ConnectDatagramSocket(SocketAddress address, Socket& out) {
    out = kInvalidSocket;
    Socket socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0) {
        SetNetworkError(Error::kSocketCreate);
        return false;
    }
    address.sin_family = AF_INET;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        CloseSocket(socket, false);
        SetNetworkError(Error::kSocketConnect);
        return false;
    }
    out = socket;
    return true;
}

bool SendDatagram(Socket socket, std::span<const std::byte> datagram) {
    const ssize_t sent = ::send(socket, datagram.data(), datagram.size(), MSG_NOSIGNAL);
    return sent >= 0 && static_cast<std::size_t>(sent) == datagram.size();
}

ReceiveResult ReceiveDatagram(Socket socket, std::span<std::byte> buffer, std::size_t& received,
                              std::int64_t timeoutMilliseconds) {
    using Clock = std::chrono::steady_clock;
    received = 0;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(0, timeoutMilliseconds));
    // Reading comes before the deadline check, so a time-out of 0 still picks up a datagram that
    // is already waiting.
    for (;;) {
        const ssize_t length = ::recv(socket, buffer.data(), buffer.size(), MSG_TRUNC);
        if (length >= 0) {
            // MSG_TRUNC makes recv return the datagram's full length: 1500 bytes arriving for a
            // 512-byte buffer give 1500 here, cut to 512. An empty datagram counts as received,
            // with length 0.
            received = std::min(static_cast<std::size_t>(length), buffer.size());
            return ReceiveResult::Received;
        }
        if (errno == ECONNREFUSED) return ReceiveResult::Refused;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return ReceiveResult::Failed;

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return ReceiveResult::TimedOut;
        pollfd entry{socket, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
        // A signal only restarts the loop; the fixed deadline keeps repeated signals from
        // lengthening the wait.
        if (ready < 0 && errno != EINTR) return ReceiveResult::Failed;
    }
}

}  // namespace Quillmar::Net
