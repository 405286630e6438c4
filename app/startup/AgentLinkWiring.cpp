/*
 * Connects the application to the agent through one link shared by the whole process. The link
 * joins an HTTP communicator, a request handler and a reporter: requests come in through the
 * handler, which is given the application's commands, and status goes out through the reporter.
 * Start and stop both change the shared pointer under linkLock, so a second start returns the
 * existing link, whatever its arguments, until a stop has taken it out.
 */
#include "app/startup/AgentLinkWiring.h"

#include "app/controller/AgentCommands.h"
#include "app/controller/AppInstance.h"
#include "control/agent/AgentReporter.h"
#include "control/agent/AgentRequestHandler.h"
#include "control/agent/HTTPCommunicator.h"

#include <mutex>

namespace Quillmar::App {
namespace {

class AgentCommunicatorLink final : public AgentLink {
public:
    explicit AgentCommunicatorLink(Application& application)
        : commands_(application), handler_(commands_, communicator_.ProcessId()), reporter_(communicator_) {}
    // The server's workers call the handler, so the server ends first.
    ~AgentCommunicatorLink() override { communicator_.Stop(2, false); }

    bool Start(int agentPort, int taskId) {
        return communicator_.Start(
            static_cast<std::uint16_t>(agentPort), taskId,
            [this](const Agent::HttpRequest& request, Agent::HttpReply& reply) {
                return handler_.Handle(request, reply);
            },
            0, Agent::kStartControlServer | Agent::kStartCommClient);
    }
    bool Stop() { return communicator_.Stop(reporter_.FinalState(), true); }

    void PostErrorStatus(std::string_view text, int severity) override { reporter_.PostErrorStatus(text, severity); }
    void ReportProgress(const Download::DownloadStatus& status) override { reporter_.ReportProgress(status); }

private:
    AgentCommands commands_;
    // Declared before the handler and the reporter because members are initialised in this order
    // and both are built from it.
    Agent::HTTPCommunicator communicator_;
    Agent::AgentRequestHandler handler_;
    Agent::AgentReporter reporter_;
};

std::mutex linkLock;
std::shared_ptr<AgentCommunicatorLink> link;

}  // namespace

std::shared_ptr<AgentLink> StartAgentCommunicator(int agentPort, int taskId) {
    std::lock_guard lock(linkLock);
    if (link) return link;
    Application* application = AppInstance::Get();
    // The range check keeps the later cast to 16 bits lossless: 65536 would become 0.
    if (!application || agentPort <= 0 || agentPort > 65535) return nullptr;
    auto made = std::make_shared<AgentCommunicatorLink>(*application);
    // A first report that did not get through leaves the link in place.
    made->Start(agentPort, taskId);
    link = made;
    return link;
}

bool StopAgentCommunicator() {
    std::shared_ptr<AgentCommunicatorLink> ending;
    {
        std::lock_guard lock(linkLock);
        // Moving empties `link` under the lock; the stop then runs outside it and does not hold up
        // a new start.
        ending = std::move(link);
    }
    return !ending || ending->Stop();
}

}  // namespace Quillmar::App
