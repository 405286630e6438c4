/*
 * Keeps the requests a ScriptedServer hands over and answers them with a fixed status line and an
 * empty body. Serve runs on the server's thread while the test calls WaitFor or Requests, so
 * received_ is used under mutex_ and handed out as a copy. A request is stored before its reply is
 * sent, so a client that has its answer will find it recorded.
 */
#include "tests/support/RecordingStorage.h"

#include <cstdlib>
#include <thread>

namespace Quillmar::Testing {

std::string RecordingStorage::Received::RequestLine() const { return head.substr(0, head.find("\r\n")); }

std::string RecordingStorage::Received::Header(const std::string& name) const {
    // The leading line break ties the name to the start of a line: "Length" does not match inside
    // "Content-Length".
    const std::string prefix = "\r\n" + name + ": ";
    const std::size_t at = head.find(prefix);
    if (at == std::string::npos) return {};
    const std::size_t start = at + prefix.size();
    // For the last header find gives npos, and substr then takes the rest of head.
    return head.substr(start, head.find("\r\n", start) - start);
}

std::vector<std::string> RecordingStorage::Received::HeaderNames() const {
    std::vector<std::string> names;
    for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        const std::size_t colon = head.find(':', at + 2);
        if (colon == std::string::npos) break;
        names.push_back(head.substr(at + 2, colon - at - 2));
    }
    return names;
}

// The server's thread may call Serve as soon as server_ is built, so the members Serve uses must
// be declared before it.
RecordingStorage::RecordingStorage(std::string statusLine)
    : statusLine_(std::move(statusLine)), server_([this](ScriptedServer::Connection& c) { Serve(c); }) {}

void RecordingStorage::Serve(ScriptedServer::Connection& connection) {
    const std::string& request = connection.Request();
    const std::size_t end = request.find("\r\n\r\n");
    if (end == std::string::npos) return;
    Received received;
    received.head = request.substr(0, end);
    const std::string length = received.Header("Content-Length");
    received.body = connection.ReadBody(length.empty() ? 0 : std::strtoull(length.c_str(), nullptr, 10));
    {
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(received));
    }
    connection.Send(statusLine_ + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

std::vector<RecordingStorage::Received> RecordingStorage::WaitFor(std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // A result shorter than count means that the time ran out.
            if (received_.size() >= count || std::chrono::steady_clock::now() >= deadline) return received_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<RecordingStorage::Received> RecordingStorage::Requests() {
    std::lock_guard lock(mutex_);
    return received_;
}

}  // namespace Quillmar::Testing
