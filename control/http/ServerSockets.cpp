/*
 * Opens the control server's listening socket on loopback and takes pending connections from it,
 * telling an empty queue apart from a failed accept.
 */
#include "control/http/ServerSockets.h"

#include <cerrno>

namespace Agent {

using namespace Quillmar;

Net::Socket ListenOnLoopback(std::uint16_t port, int backlog) {
    Net::Socket listener = Net::kInvalidSocket;
    Net::Listen(port, listener, false, backlog, Net::kKeepBufferSize, Net::kKeepBufferSize, true);
    return listener;
}

Net::Socket AcceptConnection(Net::Socket listener, Net::SocketAddress& remote, bool* wouldBlock) {
    Net::Socket accepted = Net::kInvalidSocket;
    if (Net::Accept(listener, accepted, &remote) && Net::SetBlocking(accepted)) {
        *wouldBlock = false;
        return accepted;
    }
    *wouldBlock = accepted == Net::kInvalidSocket && (errno == EAGAIN || errno == EWOULDBLOCK);
    // Matters when the accept worked but SetBlocking failed; errno was read above, before this
    // call could change it.
    Net::CloseSocket(accepted, false);
    return Net::kInvalidSocket;
}

}  // namespace Agent
