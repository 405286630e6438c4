/*
 * Plays a raw TCP client on loopback for the server tests. Talk connects through ConnectTo, sends
 * the pieces of a plan with pauses between them, then reads until the peer closes, the connection
 * fails or the read limit passes, and reports what happened in an Exchange. ConnectTo and Occupy
 * return a descriptor that the caller must close, or -1 on failure.
 */
#include "tests/control/http/support/RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace Agent::Testing {

namespace {

sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

int ConnectTo(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in address = LoopbackAddress(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The port stays taken for as long as the returned descriptor is open.
int Occupy(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in address = LoopbackAddress(port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

Exchange Talk(std::uint16_t port, const SendPlan& plan) {
    Exchange exchange;
    const auto start = std::chrono::steady_clock::now();
    const int fd = ConnectTo(port);
    if (fd < 0) return exchange;
    exchange.connected = true;
    for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(plan.pause);
        const std::string& piece = plan.pieces[i];
        // A failed send ends the sending only; whatever the server answered before it closed is
        // still read below.
        if (!piece.empty() && send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
    }
    if (plan.halfClose) shutdown(fd, SHUT_WR);

    // Counted from the end of sending, so long pauses do not use up the time for reading.
    const auto limit = std::chrono::steady_clock::now() + plan.readLimit;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd waiting{fd, POLLIN, 0};
        // A timeout or an interrupted wait goes back to the check of the time left.
        if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t received = recv(fd, buffer, sizeof buffer, 0);
        if (received > 0) {
            exchange.received.append(buffer, static_cast<std::size_t>(received));
            continue;
        }
        // Zero is an orderly close. If the limit ran out instead, neither flag is set.
        if (received == 0)
            exchange.closedByServer = true;
        else if (errno == ECONNRESET)
            exchange.reset = true;
        break;
    }
    close(fd);
    // Includes connecting and the pauses between pieces.
    exchange.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return exchange;
}

Exchange Talk(std::uint16_t port, std::string_view bytes) {
    SendPlan plan;
    plan.pieces.emplace_back(bytes);
    return Talk(port, plan);
}

}  // namespace Agent::Testing
