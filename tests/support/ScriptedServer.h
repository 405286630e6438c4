#pragma once
// A one-thread HTTP server on 127.0.0.1 for replies nginx cannot give (a body
// cut short, a stall). Each connection's request head is read, then the
// test's script writes whatever it likes. Stopped and joined with the object.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace Quillmar::Testing {

class ScriptedServer {
public:
    class Connection {
    public:
        explicit Connection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
        const std::string& Request() const { return request_; }
        // Reads on until the request holds its head and `length` bytes of
        // body (or the peer stops sending); the body read so far.
        std::string ReadBody(std::size_t length);
        void Send(std::string_view text) const;
        // Waits up to `limit`, or less when the server stops.
        void Stall(std::chrono::milliseconds limit) const;

    private:
        friend class ScriptedServer;
        int fd_;
        const std::atomic<bool>& stopping_;
        std::string request_;
    };
    using Script = std::function<void(Connection&)>;

    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string Url(std::string_view path = "/") const;

private:
    void Serve();

    Script script_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace Quillmar::Testing
