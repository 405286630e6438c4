#pragma once
// The comm client: a queue of requests to the agent's loopback port, sent in
// order by the thread "HTTPCommClientThread". The thread wakes when a request
// is queued, or every three seconds. A progress report waiting in the queue
// is replaced by a newer one, so a stalled agent never piles them up. Stop
// sends what is still queued within one overall deadline and drops the rest.
// Failed requests are not retried.

#include "control/agent/HttpCallback.h"
#include "core/thread/Sync.h"
#include "core/thread/ThreadHandle.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace Agent {

struct AgentRequest {
    std::string path;
    std::string body;  // empty: a GET
    std::string contentType;
    bool progress = false;  // replaced by a newer progress report while queued
};

struct CommClientOptions {
    std::int32_t requestTimeoutMilliseconds = 10'000;
    std::chrono::milliseconds wakeInterval{3000};
    // The drain at Stop ends by then, whatever is left.
    std::chrono::milliseconds drainLimit{3000};
};

class CommClient {
public:
    CommClient(std::uint16_t agentPort, CommClientOptions options = {});
    ~CommClient();
    CommClient(const CommClient&) = delete;
    CommClient& operator=(const CommClient&) = delete;

    // Starts the thread; false when it cannot start.
    bool Start();
    // Sends what is queued (at most until the drain limit) and ends the thread.
    void Stop();

    // Queues the request (at the front when asked) and wakes the thread;
    // false when the port is 0 or the thread does not run.
    bool Queue(AgentRequest request, bool atFront = false);
    // Sends the request on the calling thread, within the limit; true for a
    // 2xx reply.
    bool SendNow(const AgentRequest& request, std::chrono::milliseconds limit);

    std::uint16_t Port() const { return port_; }
    // Requests dropped unsent by the drain at Stop.
    std::int32_t DroppedAtStop() const { return droppedAtStop_.load(); }

private:
    void Run();
    void SendQueued();
    bool Perform(const AgentRequest& request, SteadyClock::time_point deadline);

    const std::uint16_t port_;
    const CommClientOptions options_;
    std::mutex queueLock_;
    std::deque<AgentRequest> queue_;
    std::mutex sendLock_;  // one request at a time on the reply record
    ReplyRecord reply_;
    Quillmar::Sync::Event wake_;
    std::atomic<bool> stop_{false};
    std::atomic<SteadyClock::rep> cutOff_{0};
    std::atomic<std::int32_t> droppedAtStop_{0};
    Quillmar::ThreadHandle thread_;
};

}  // namespace Agent
