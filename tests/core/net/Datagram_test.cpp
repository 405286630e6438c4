/*
 * Takes one connected datagram client through nothing waiting, an answer longer than the buffer,
 * and a peer that has gone. The steps build on each other: the peer learns the client's address
 * from the first datagram, and the refusal needs the peer's port to be closed.
 */
#include "core/net/Datagram.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace Quillmar::Net {
namespace {

// A plain UDP socket on 127.0.0.1 and a free port, standing for the peer.
struct Peer {
    Socket socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    SocketAddress address{};

    Peer() {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address));
        // The bind used port 0, which lets the system choose; reading the address back supplies
        // the real port for the client.
        socklen_t length = sizeof address;
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    }
    ~Peer() { Close(); }
    // The test calls this early and the destructor calls it again, which is harmless because
    // CloseSocket resets the variable.
    void Close() { CloseSocket(socket, false); }
};

std::span<const std::byte> Bytes(const char* text) { return std::as_bytes(std::span(text, std::strlen(text))); }

TEST(Datagram, ExchangeWithAPeerAndItsAbsence) {
    Peer peer;
    Socket client = kInvalidSocket;
    ASSERT_TRUE(ConnectDatagramSocket(peer.address, client));

    std::array<std::byte, 4> small{};
    std::size_t received = 99;
    EXPECT_EQ(ReceiveResult::TimedOut, ReceiveDatagram(client, small, received, 0));

    ASSERT_TRUE(SendDatagram(client, Bytes("hello")));
    char text[16] = {};
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ASSERT_EQ(5, ::recvfrom(peer.socket, text, sizeof text, 0, reinterpret_cast<sockaddr*>(&from), &fromLength));
    ASSERT_EQ(6, ::sendto(peer.socket, "answer", 6, 0, reinterpret_cast<sockaddr*>(&from), fromLength));
    // A datagram longer than the buffer is cut to it.
    ASSERT_EQ(ReceiveResult::Received, ReceiveDatagram(client, small, received, 10000));
    // The count is what was stored, 4, and not the 6 bytes sent.
    EXPECT_EQ(4u, received);
    EXPECT_EQ(0, std::memcmp(small.data(), "answ", 4));

    // Nobody listens any more: the system's "port unreachable" refuses.
    peer.Close();
    // Sending still succeeds, as UDP does not wait for delivery. The error reaches this socket
    // later because it is connected to the peer.
    ASSERT_TRUE(SendDatagram(client, Bytes("again")));
    EXPECT_EQ(ReceiveResult::Refused, ReceiveDatagram(client, small, received, 10000));
    CloseSocket(client, false);
}

}  // namespace
}  // namespace Quillmar::Net
