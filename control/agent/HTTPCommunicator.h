#pragma once
// The downloader's link to the local agent: the control server on which the
// agent sends commands, and the comm client that posts state, progress and
// errors to the agent's own loopback port.

#include "control/agent/CommClient.h"
#include "control/http/ControlServer.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Agent {

// Flags of HTTPCommunicator::Start.
inline constexpr std::uint32_t kStartControlServer = 1;
// Starts the comm client and reports state 1 with the server's port.
inline constexpr std::uint32_t kStartCommClient = 2;
// Queues that first report instead of sending it on the calling thread.
inline constexpr std::uint32_t kQueueFirstReport = 4;

struct CommunicatorOptions {
    ControlServerOptions server;
    CommClientOptions client;
    // The first report, sent on the thread that starts the link, gives up then.
    std::chrono::milliseconds firstReportLimit{3000};
    std::int32_t processId = 0;  // 0: this process
};

class HTTPCommunicator {
public:
    explicit HTTPCommunicator(CommunicatorOptions options = {});
    virtual ~HTTPCommunicator();
    HTTPCommunicator(const HTTPCommunicator&) = delete;
    HTTPCommunicator& operator=(const HTTPCommunicator&) = delete;

    // False when the server does not start or gets the agent's own port, or
    // when the first report cannot be sent (never with kQueueFirstReport).
    bool Start(std::uint16_t agentPort, std::int32_t taskId, RequestHandler handler, std::int32_t serverContext,
               std::uint32_t flags);
    // Stops the server; with `report`, queues the final report {"state":S}
    // ahead of everything else; then the comm client sends what is queued
    // and ends. Always true.
    bool Stop(std::int32_t state, bool report);
    // Queues a request to the agent; false without a running comm client.
    bool Post(std::string path, std::string body, std::string contentType, bool progress = false);

    std::int32_t GetTaskId() const { return taskId_.load(); }
    std::int32_t ProcessId() const { return processId_; }
    // The control server's port; 0 without a server.
    std::uint16_t ServerPort() const;

private:
    const CommunicatorOptions options_;
    const std::int32_t processId_;
    std::atomic<std::int32_t> taskId_{-1};
    std::uint16_t agentPort_ = 1119;
    // Guards the two pointers: posts come from any thread, Stop from the main one.
    mutable std::mutex lock_;
    std::unique_ptr<ControlServer> server_;
    std::unique_ptr<CommClient> client_;
};

}  // namespace Agent
