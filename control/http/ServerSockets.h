#pragma once
// The listener calls of the control server on the core sockets.

#include "core/net/Net.h"

#include <cstdint>

namespace Agent {

// A non-blocking listening socket on 127.0.0.1 at the port, without address
// reuse; kInvalidSocket when it cannot be had.
Quillmar::Net::Socket ListenOnLoopback(std::uint16_t port, int backlog);

// A pending connection in blocking mode, with the peer's address;
// kInvalidSocket when none is pending or accepting failed (*wouldBlock tells
// which).
Quillmar::Net::Socket AcceptConnection(Quillmar::Net::Socket listener, Quillmar::Net::SocketAddress& remote,
                                       bool* wouldBlock);

}  // namespace Agent
