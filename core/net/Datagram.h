#pragma once
// UDP on IPv4: a socket connected to one peer, so that only that peer's
// datagrams arrive and a peer that is not listening shows as a refused
// send or receive (the system's ICMP "port unreachable").

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/net/Net.h"

namespace Quillmar::Net {

// A non-blocking UDP socket connected to the address (its family is set to
// AF_INET). Failure: 8000, or 8009 when the connect failed; no socket is kept.
bool ConnectDatagramSocket(SocketAddress address, Socket& out);

// Sends one datagram; false when it was not sent whole.
bool SendDatagram(Socket socket, std::span<const std::byte> datagram);

enum class ReceiveResult {
    Received,
    TimedOut,
    Refused,  // the peer is not listening
    Failed,
};

// Waits at most the time-out for one datagram and copies it into the buffer
// (a longer one is cut to the buffer's size). `received` is its length.
ReceiveResult ReceiveDatagram(Socket socket, std::span<std::byte> buffer, std::size_t& received,
                              std::int64_t timeoutMilliseconds);

}  // namespace Quillmar::Net
