#pragma once
// The socket calls of the control server's listener.

#include <netinet/in.h>

#include <cstdint>

namespace Agent {

// A non-blocking listening socket on 127.0.0.1 at the port, without address
// reuse; -1 when it cannot be had.
int ListenOnLoopback(std::uint16_t port, int backlog);

// A pending connection switched to blocking mode, with the peer's address;
// -1 when none is pending or it failed (*wouldBlock tells which).
int AcceptConnection(int listener, sockaddr_in& remote, bool* wouldBlock);

// Closes the socket and stores -1; nothing for -1.
void CloseSocket(int& socket);

}  // namespace Agent
