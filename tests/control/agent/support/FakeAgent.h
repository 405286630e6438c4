#pragma once
// A stand-in for the local agent: an HTTP/1.0 server on a loopback port of
// the test's choice that records each request (method, path, Content-Type
// and the exact body bytes) and answers as its mode says.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Agent::Testing {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string contentType;
    std::string body;
};

enum class AgentMode {
    Ok,           // 200 with a short body
    ServerError,  // 500
    Silent,       // reads the request and never answers, keeping the connection
};

class FakeAgent {
public:
    FakeAgent(std::uint16_t port, AgentMode mode, std::chrono::milliseconds delay = {});
    ~FakeAgent();
    FakeAgent(const FakeAgent&) = delete;
    FakeAgent& operator=(const FakeAgent&) = delete;

    bool Listening() const { return listener_ >= 0; }
    std::vector<RecordedRequest> Requests() const;
    // Waits until at least `count` requests were recorded.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const;

private:
    void Serve();
    void Handle(int connection);

    const AgentMode mode_;
    const std::chrono::milliseconds delay_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::vector<int> heldOpen_;
    mutable std::mutex lock_;
    mutable std::condition_variable recorded_;
    std::vector<RecordedRequest> requests_;
    std::thread thread_;
};

}  // namespace Agent::Testing
