/*
 * Accepts connections on one thread and handles them one after another: read up to the end of the
 * head, run the script, close the socket. A slow script therefore holds up the next client. Waits
 * for input are cut into polls of 20 ms and Stall sleeps in steps of 5 ms, so that stopping_, set
 * by the destructor, is noticed soon and the join need not wait for a silent peer.
 */
#include "tests/support/ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Quillmar::Testing {

namespace {

constexpr std::size_t kMaxRequestHead = 65536;

}  // namespace

// send may take only part of the text, so the rest follows in further rounds. MSG_NOSIGNAL turns a
// closed peer into an error return instead of a SIGPIPE, which would by default end the test
// process.
void ScriptedServer::Connection::Send(std::string_view text) const {
    while (!text.empty()) {
        ssize_t sent = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::string ScriptedServer::Connection::ReadBody(std::size_t length) {
    const std::size_t head = request_.find("\r\n\r\n");
    if (head == std::string::npos) return {};
    // Part of the body may have come with the head, so the target counts from the start of the
    // request: with the empty line found at 40 and a length of 10 it is 54 bytes.
    const std::size_t wanted = head + 4 + length;
    char buffer[4096];
    while (!stopping_ && request_.size() < wanted) {
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, 20) <= 0) continue;
        ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request_.append(buffer, static_cast<std::size_t>(got));
    }
    return request_.substr(head + 4);
}

void ScriptedServer::Connection::Stall(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!stopping_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // If a step fails, no thread is started and Port stays 0.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer() {
    stopping_ = true;
    // The thread polls listener_ until it ends, so the join comes before the close.
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

std::string ScriptedServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void ScriptedServer::Serve() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 20) <= 0) continue;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Connection connection(fd, stopping_);
        char buffer[4096];
        while (!stopping_ && connection.request_.find("\r\n\r\n") == std::string::npos &&
               connection.request_.size() < kMaxRequestHead) {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, 20) <= 0) continue;
            ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            connection.request_.append(buffer, static_cast<std::size_t>(got));
        }
        // The script also runs when the peer closed early or the size limit was reached, so it
        // cannot count on a complete head.
        if (!stopping_) script_(connection);
        ::close(fd);
    }
}

}  // namespace Quillmar::Testing
