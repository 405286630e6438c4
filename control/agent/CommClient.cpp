#include "control/agent/CommClient.h"

#include "core/thread/Thread.h"

#include <algorithm>
#include <utility>

namespace Agent {

CommClient::CommClient(std::uint16_t agentPort, CommClientOptions options) : port_(agentPort), options_(options) {
    reply_.Reset();
}

CommClient::~CommClient() { Stop(); }

bool CommClient::Start() {
    if (thread_) return true;
    thread_ = Quillmar::Thread::Create("HTTPCommClientThread", [this] {
        Run();
        return 0;
    });
    return static_cast<bool>(thread_);
}

void CommClient::Stop() {
    if (!thread_) return;
    // Stored before stop_, so that the worker already finds the limit when it sees the stop and
    // begins its last drain.
    cutOff_.store((SteadyClock::now() + options_.drainLimit).time_since_epoch().count());
    stop_.store(true);
    wake_.Set();
    thread_.Wait();
    thread_.Reset();
}

bool CommClient::Queue(AgentRequest request, bool atFront) {
    // stop_ is not cleared again, so a stopped client refuses new requests.
    if (port_ == 0 || !thread_ || stop_.load()) return false;
    {
        std::lock_guard lock(queueLock_);
        // Every waiting progress report goes, and the new one takes its normal place: [progress
        // 10, error] plus progress 20 becomes [error, progress 20].
        if (request.progress) std::erase_if(queue_, [](const AgentRequest& queued) { return queued.progress; });
        if (atFront)
            queue_.push_front(std::move(request));
        else
            queue_.push_back(std::move(request));
    }
    wake_.Set();
    return true;
}

bool CommClient::SendNow(const AgentRequest& request, std::chrono::milliseconds limit) {
    if (port_ == 0) return false;
    return Perform(request, SteadyClock::now() + limit);
}

void CommClient::Run() {
    while (!stop_.load()) {
        wake_.WaitFor(static_cast<std::uint32_t>(options_.wakeInterval.count()));
        SendQueued();
    }
    // One more pass for requests queued after the loop's last pass but before the stop was seen.
    SendQueued();
}

void CommClient::SendQueued() {
    for (;;) {
        AgentRequest request;
        {
            std::lock_guard lock(queueLock_);
            if (queue_.empty()) return;
            const SteadyClock::rep cutOff = cutOff_.load();
            // Checked before each request, not just once, since the cut-off can be set in the
            // middle of a drain. Zero means that no stop has been asked for.
            if (cutOff != 0 && SteadyClock::now().time_since_epoch().count() >= cutOff) {
                droppedAtStop_ += static_cast<std::int32_t>(queue_.size());
                queue_.clear();
                return;
            }
            request = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs with the queue unlocked, so a slow agent does not hold up Queue.
        Perform(request, SteadyClock::now() + std::chrono::milliseconds(options_.requestTimeoutMilliseconds));
    }
}

bool CommClient::Perform(const AgentRequest& request, SteadyClock::time_point deadline) {
    if (request.path.empty()) return false;
    const std::string address = "http://127.0.0.1:" + std::to_string(port_) + request.path;
    RequestBounds bounds;
    bounds.timeoutMilliseconds = options_.requestTimeoutMilliseconds;
    bounds.deadline = deadline;
    bounds.cutOff = &cutOff_;
    // The deadline was fixed by the caller, so time spent waiting for this lock counts against it.
    std::lock_guard lock(sendLock_);
    const Quillmar::URL::ResultCode result = request.body.empty()
                                                 ? HttpGet(address, reply_, bounds)
                                                 : HttpPost(address, reply_, request.body, request.contentType, bounds);
    // Integer division accepts the whole 2xx range: 204 / 100 is 2, while 304 / 100 is 3.
    return result == Quillmar::URL::ResultCode::Success && reply_.status / 100 == 2;
}

}  // namespace Agent
