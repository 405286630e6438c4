/*
 * Brings up and takes down the two halves of the link: the server that receives the agent's
 * requests and the client that posts to the agent. Start brings up the server first, because the
 * first report carries its port. In between, Post hands requests to the client's queue, and a null
 * client_ is what makes it return false.
 */
#include "control/agent/HTTPCommunicator.h"

#include "control/agent/AgentJson.h"
#include "core/thread/System.h"

#include <utility>

namespace Agent {

// processId_ is read from options_, not from the moved parameter; this relies on options_ being
// declared first in the class.
HTTPCommunicator::HTTPCommunicator(CommunicatorOptions options)
    : options_(std::move(options)),
      processId_(options_.processId != 0 ? options_.processId : Quillmar::Process::GetId()) {}

HTTPCommunicator::~HTTPCommunicator() { Stop(2, false); }

bool HTTPCommunicator::Start(std::uint16_t agentPort, std::int32_t taskId, RequestHandler handler,
                             std::int32_t serverContext, std::uint32_t flags) {
    std::unique_lock lock(lock_);
    taskId_.store(taskId);
    agentPort_ = agentPort;
    if ((flags & kStartControlServer) && !server_) {
        // Kept in a local until it is accepted, so an early return destroys it and server_ stays
        // empty.
        auto server = std::make_unique<ControlServer>(options_.server);
        if (!server->Start(std::move(handler), serverContext)) return false;
        // The agent would be talking to itself.
        if (server->Port() == agentPort) return false;
        server_ = std::move(server);
    }
    // A second Start with a client already running ends here and sends no further first report.
    if (client_ || !(flags & kStartCommClient)) return true;

    client_.reset();
    auto client = std::make_unique<CommClient>(agentPort, options_.client);
    if (!client->Start()) return false;
    client_ = std::move(client);
    // Without a server there is no port to report.
    if (!server_) return true;

    AgentRequest first{ReportPath(processId_), FirstReportBody(server_->Port()), std::string(kAgentMediaType)};
    // With flags 7 the result only says that the report was queued; with flags 3 Start waits and
    // returns true only for a 2xx reply.
    if (flags & kQueueFirstReport) return client_->Queue(std::move(first));
    CommClient& client_ref = *client_;
    lock.unlock();
    return client_ref.SendNow(first, options_.firstReportLimit);
}

bool HTTPCommunicator::Stop(std::int32_t state, bool report) {
    std::unique_ptr<ControlServer> server;
    std::unique_ptr<CommClient> client;
    {
        // Both pointers are taken out under the lock, so later posts find no client. The stops,
        // which may wait for threads, follow after its release.
        std::lock_guard lock(lock_);
        server = std::move(server_);
        // Queued while the client still runs, as it refuses requests once stopped. At the front,
        // it is the first queued request the drain takes.
        if (client_ && report)
            client_->Queue({ReportPath(processId_), FinalReportBody(state), std::string(kAgentMediaType)}, true);
        client = std::move(client_);
    }
    if (server) server->Stop();
    if (client) client->Stop();
    return true;
}

bool HTTPCommunicator::Post(std::string path, std::string body, std::string contentType, bool progress) {
    std::lock_guard lock(lock_);
    if (!client_) return false;
    return client_->Queue({std::move(path), std::move(body), std::move(contentType), progress});
}

std::uint16_t HTTPCommunicator::ServerPort() const {
    std::lock_guard lock(lock_);
    return server_ ? server_->Port() : 0;
}

}  // namespace Agent
