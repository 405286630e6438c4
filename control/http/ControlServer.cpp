#include "control/http/ControlServer.h"

#include "control/http/ConnectionIo.h"
#include "control/http/ReasonPhrases.h"
#include "control/http/RequestOrigin.h"
#include "control/http/ServerSockets.h"
#include "core/thread/Sync.h"
#include "core/thread/System.h"
#include "core/thread/Thread.h"

#include <algorithm>
#include <utility>

namespace Agent {
namespace {

constexpr int kBacklog = 10;
constexpr std::size_t kReceiveSize = 10240;
constexpr int kDispatchRetries = 100;
// The accept thread sleeps until a connection or the stop signal comes; this
// only bounds one wait.
constexpr std::int64_t kAcceptWaitMicroseconds = 1'000'000;
// How long a finished connection waits for the client to close its side.
constexpr std::chrono::milliseconds kLinger{1000};
// The same for a connection refused with 408, on the accepting thread.
constexpr std::chrono::milliseconds kBusyLinger{100};

}  // namespace

// One accepted connection and the request read from it.
class ControlServer::HTTPJob final : public ReceivedRequest {
public:
    HTTPJob(ControlServer& server, std::int32_t id, Quillmar::Net::Socket socket,
            const Quillmar::Net::SocketAddress& remote)
        : ReceivedRequest(id, server.serverContext_, remote), server_(server), socket_(socket) {}
    ~HTTPJob() override {
        Quillmar::Net::CloseSocket(socket_, false);
        server_.EndJob();
    }
    HTTPJob(const HTTPJob&) = delete;
    HTTPJob& operator=(const HTTPJob&) = delete;

    int Socket() const { return socket_; }

private:
    ControlServer& server_;
    int socket_;
};

ControlServer::ControlServer(ControlServerOptions options) : options_(std::move(options)) {
    // Builds nothing: the phrase table is constant.
    StatusLine(200);
}

ControlServer::~ControlServer() { Stop(); }

bool ControlServer::Start(RequestHandler handler, std::int32_t serverContext) {
    if (IsStarted() || !handler) return false;
    auto stop = std::make_unique<StopSignal>();
    if (!stop->IsValid() || !Quillmar::Net::Startup()) return false;

    Quillmar::Net::Socket listener = Quillmar::Net::kInvalidSocket;
    std::uint16_t port = kFirstPort;
    for (; port <= kLastPort; ++port) {
        listener = ListenOnLoopback(port, kBacklog);
        if (listener != Quillmar::Net::kInvalidSocket) break;
    }
    if (listener == Quillmar::Net::kInvalidSocket) return false;

    Quillmar::ThreadPool::Options poolOptions;
    poolOptions.initialWorkers = std::max<std::int32_t>(2, Quillmar::System::GetProcessorCount());
    poolOptions.maximumWorkers = std::max(poolOptions.initialWorkers, options_.maximumWorkers);
    poolOptions.affinity = {Quillmar::kAffinityOneProcessor, 0};
    auto pool = Quillmar::ThreadPool::Create(poolOptions);
    if (!pool) {
        Quillmar::Net::CloseSocket(listener, false);
        return false;
    }

    handler_ = std::move(handler);
    serverContext_ = serverContext;
    jobIds_.store(0);
    stop_ = std::move(stop);
    pool_ = std::move(pool);
    listener_ = listener;
    port_ = port;
    acceptThread_ = Quillmar::Thread::Create("Agent HTTP accept", [this] {
        AcceptLoop();
        return 0;
    });
    if (!acceptThread_) {
        Stop();
        return false;
    }
    return true;
}

void ControlServer::Stop() {
    if (!IsStarted()) return;
    stop_->Set();
    if (acceptThread_) acceptThread_.Wait();
    acceptThread_.Reset();
    // Closed only once nothing polls it any more.
    Quillmar::Net::CloseSocket(listener_, false);
    pool_.reset();
    stop_.reset();
    Quillmar::Net::Cleanup();
    handler_ = nullptr;
    port_ = 0;
}

void ControlServer::AcceptLoop() {
    while (!stop_->IsSet()) {
        Quillmar::Net::Socket readable[3] = {listener_, stop_->Fd(), Quillmar::Net::kInvalidSocket};
        if (!Quillmar::Net::Select(readable, nullptr, kAcceptWaitMicroseconds) || readable[0] != listener_) continue;
        for (;;) {
            Quillmar::Net::SocketAddress remote{};
            bool wouldBlock = false;
            const int socket = AcceptConnection(listener_, remote, &wouldBlock);
            if (socket == Quillmar::Net::kInvalidSocket) {
                // Out of descriptors, or the like: try again shortly.
                if (!wouldBlock) Quillmar::Thread::Sleep(1);
                break;
            }
            Dispatch(socket, remote);
        }
    }
    // Waiting jobs see the stop signal and end at once.
    std::unique_lock lock(jobsLock_);
    jobsEnded_.wait(lock, [this] { return liveJobs_.load() == 0; });
}

void ControlServer::Dispatch(Quillmar::Net::Socket socket, const Quillmar::Net::SocketAddress& remote) {
    Quillmar::Sync::AtomicIncrement(liveJobs_);
    const std::int32_t id = Quillmar::Sync::AtomicIncrement(jobIds_);
    auto job = std::make_shared<HTTPJob>(*this, id, socket, remote);
    for (int attempt = 0; attempt <= kDispatchRetries; ++attempt) {
        if (attempt > 0) Quillmar::Thread::Sleep(1);
        if (pool_->Run([this, job] {
                RunJob(*job);
                return 0;
            }))
            return;
    }
    // The client may still be sending its request: closing at once would
    // reset the connection and lose the answer.
    const std::string busy = FormatStatusOnly(408);
    if (SendAll(socket, busy, Clock::now() + kBusyLinger, *stop_))
        FinishReply(socket, Clock::now() + kBusyLinger, *stop_);
}

void ControlServer::RunJob(HTTPJob& job) {
    const int socket = job.Socket();
    const Clock::time_point deadline = Clock::now() + options_.requestDeadline;
    RequestParser parser(options_.limits);
    char buffer[kReceiveSize];
    bool timedOut = false;
    while (parser.State() == ParseState::NeedMore) {
        WaitResult wait;
        const ssize_t received = ReceiveSome(socket, buffer, sizeof buffer, deadline, *stop_, &wait);
        if (received > 0) {
            parser.Feed(std::string_view(buffer, static_cast<std::size_t>(received)));
            continue;
        }
        // A request that has not come whole by the deadline is told so: under
        // load its client may have sent it long before it got here.
        if (received < 0 && wait == WaitResult::TimedOut) timedOut = true;
        break;
    }

    std::string reply;
    switch (parser.State()) {
    case ParseState::NeedMore:
        if (!timedOut) return;
        reply = FormatStatusOnly(408);
        break;
    case ParseState::LengthRequired: reply = FormatStatusOnly(411); break;
    case ParseState::TooLarge: reply = FormatStatusOnly(413); break;
    case ParseState::Complete: {
        job.Record() = std::move(parser.Record());
        if (IsFromOtherOrigin(job.Record(), port_)) {
            reply = FormatStatusOnly(403);
            break;
        }
        HttpReply answer;
        if (!handler_(job, answer)) return;
        reply = FormatReply(answer);
        break;
    }
    default: return;
    }
    const Clock::time_point writeDeadline = Clock::now() + options_.requestDeadline;
    if (SendAll(socket, reply, writeDeadline, *stop_)) FinishReply(socket, Clock::now() + kLinger, *stop_);
}

void ControlServer::EndJob() {
    std::lock_guard lock(jobsLock_);
    if (Quillmar::Sync::AtomicDecrement(liveJobs_) == 0) jobsEnded_.notify_all();
}

}  // namespace Agent
