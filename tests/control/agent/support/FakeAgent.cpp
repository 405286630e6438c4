/*
 * Runs a small HTTP server on one background thread, so that a test can see what a client sent and
 * choose how it is answered. The constructor binds the port and starts Serve, which hands accepted
 * connections to Handle one at a time. Handle records a parsed request under lock_, then answers
 * or holds the connection open. Test threads read the records under the same lock, and the
 * destructor wakes and joins the thread before it closes the descriptors.
 */
#include "tests/control/agent/support/FakeAgent.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace Agent::Testing {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The value of a header in the head, or empty.
std::string HeaderValue(const std::string& head, const std::string& name) {
    const std::string lowered = Lower(head);
    // The leading CRLF ties the match to the start of a header line, so the name is not found
    // inside a value.
    const std::size_t at = lowered.find("\r\n" + Lower(name) + ":");
    if (at == std::string::npos) return {};
    // Steps over CRLF, name and colon: for Content-Length, 14 characters, the value starts at
    // least 17 past the match.
    std::size_t start = at + 3 + name.size();
    while (start < head.size() && head[start] == ' ') ++start;
    return head.substr(start, head.find("\r\n", start) - start);
}

}  // namespace

FakeAgent::FakeAgent(std::uint16_t port, AgentMode mode, std::chrono::milliseconds delay) : mode_(mode), delay_(delay) {
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) return;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return;
    }
    // Set only after bind and listen succeed, so Listening() reports a failed start, and before
    // the thread starts, because Serve reads it.
    listener_ = fd;
    thread_ = std::thread([this] { Serve(); });
}

FakeAgent::~FakeAgent() {
    if (thread_.joinable()) {
        [[maybe_unused]] const ssize_t written = write(stopPipe_[1], "x", 1);
        // Serve uses the descriptors and fills heldOpen_ without a lock, so both may be touched
        // here only after the join.
        thread_.join();
    }
    for (int fd : heldOpen_) close(fd);
    for (int fd : {listener_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0) close(fd);
}

std::vector<RecordedRequest> FakeAgent::Requests() const {
    std::lock_guard lock(lock_);
    return requests_;
}

bool FakeAgent::WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(lock_);
    return recorded_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void FakeAgent::Serve() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        // Checked before accepting, so a waiting connection cannot put off the stop.
        if (fds[1].revents != 0) return;
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) Handle(connection);
    }
}

void FakeAgent::Handle(int connection) {
    // Reads the head and Content-Length bytes of body, for at most two seconds.
    std::string data;
    std::size_t headEnd = std::string::npos;
    std::size_t wanted = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < limit) {
        // The 4 is the blank line's CRLFCRLF between head and body.
        if (headEnd != std::string::npos && data.size() >= headEnd + 4 + wanted) break;
        pollfd waiting{connection, POLLIN, 0};
        // Short waits let the loop look at the two-second limit even when the client sends
        // nothing.
        if (poll(&waiting, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
            const std::string length = HeaderValue(data.substr(0, headEnd + 2), "Content-Length");
            wanted = length.empty() ? 0 : std::stoul(length);
        }
    }
    if (headEnd != std::string::npos) {
        const std::string line = data.substr(0, data.find("\r\n"));
        const std::size_t space = line.find(' ');
        RecordedRequest request;
        request.method = line.substr(0, space);
        // The text between the first and last space: in "POST /v1 HTTP/1.0" these are at 4 and 8,
        // giving three characters from 5.
        request.path = line.substr(space + 1, line.rfind(' ') - space - 1);
        request.contentType = HeaderValue(data.substr(0, headEnd + 2), "Content-Type");
        // Cut to the announced length; if the client stopped early, the shorter body is still
        // recorded.
        request.body = data.substr(headEnd + 4, wanted);
        std::lock_guard lock(lock_);
        requests_.push_back(std::move(request));
        recorded_.notify_all();
    }
    if (mode_ == AgentMode::Silent) {
        heldOpen_.push_back(connection);
        return;
    }
    // The request is already recorded here, so WaitForRequests can return before the reply goes
    // out.
    std::this_thread::sleep_for(delay_);
    const std::string reply = mode_ == AgentMode::Ok
                                  ? "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"
                                  : "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";
    send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    shutdown(connection, SHUT_WR);
    close(connection);
}

}  // namespace Agent::Testing
