#pragma once
// The local control server: HTTP/1.0 on the first free port from 1119 to
// 1219 of 127.0.0.1. The thread "Agent HTTP accept" takes each connection and
// hands it to a worker of the server's pool, which reads one request, has the
// handler answer it, writes the reply and closes the connection.
//
// Every request has one deadline for its head and body; the pool has a
// maximum, past which a connection gets 408 after 100 tries 1 ms apart. A
// request sent by a web page or naming another host gets 403 and never
// reaches the handler. Stop ends waiting workers at once.

#include "control/http/HttpReply.h"
#include "control/http/HttpRequest.h"
#include "control/http/RequestParser.h"
#include "control/http/StopSignal.h"
#include "core/thread/ThreadHandle.h"
#include "core/thread/ThreadPool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace Agent {

// (request, reply) -> true to write the reply, false to close without one.
using RequestHandler = std::function<bool(const HttpRequest&, HttpReply&)>;

struct ControlServerOptions {
    // Head and body of one request must have arrived by then.
    std::chrono::milliseconds requestDeadline{10'000};
    RequestLimits limits;
    // Workers beyond the initial max(2, processor count).
    std::int32_t maximumWorkers = 32;
};

class ControlServer {
public:
    static constexpr std::uint16_t kFirstPort = 1119;
    static constexpr std::uint16_t kLastPort = 1219;

    explicit ControlServer(ControlServerOptions options = {});
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens and starts the pool and the accept thread; false when already
    // started, when no port of the range is free or a thread cannot start.
    bool Start(RequestHandler handler, std::int32_t serverContext);
    // Ends the accept thread and every job; returns once all have ended.
    void Stop();

    bool IsStarted() const { return listener_ != Quillmar::Net::kInvalidSocket; }
    // The bound port; 0 when not started.
    std::uint16_t Port() const { return port_; }
    std::int32_t LiveJobs() const { return liveJobs_.load(); }
    // Connections taken since the start (the last job id).
    std::int32_t JobCount() const { return jobIds_.load(); }
    // Most workers the pool will run at once; 0 when not started.
    std::int32_t WorkerLimit() const { return pool_ ? pool_->WorkerLimit() : 0; }

private:
    class HTTPJob;

    void AcceptLoop();
    void Dispatch(Quillmar::Net::Socket socket, const Quillmar::Net::SocketAddress& remote);
    void RunJob(HTTPJob& job);
    void EndJob();

    const ControlServerOptions options_;
    RequestHandler handler_;
    std::int32_t serverContext_ = 0;
    Quillmar::Net::Socket listener_ = Quillmar::Net::kInvalidSocket;
    std::uint16_t port_ = 0;
    std::unique_ptr<StopSignal> stop_;
    std::unique_ptr<Quillmar::ThreadPool> pool_;
    Quillmar::ThreadHandle acceptThread_;

    std::atomic<std::int32_t> jobIds_{0};
    std::atomic<std::int32_t> liveJobs_{0};
    std::mutex jobsLock_;
    std::condition_variable jobsEnded_;
};

}  // namespace Agent
