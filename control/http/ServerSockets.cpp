#include "control/http/ServerSockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace Agent {

int ListenOnLoopback(std::uint16_t port, int backlog)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int AcceptConnection(int listener, sockaddr_in& remote, bool* wouldBlock)
{
    socklen_t length = sizeof remote;
    const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&remote), &length, SOCK_CLOEXEC);
    *wouldBlock = fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    return fd;
}

void CloseSocket(int& socket)
{
    if (socket < 0) return;
    close(socket);
    socket = -1;
}

}  // namespace Agent
