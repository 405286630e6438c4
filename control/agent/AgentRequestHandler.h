#pragma once
// Answers the agent's requests on the control server: the process id, the
// close requests, the pause and resume requests for named sessions and a
// small status page. Safe to call from several server workers at once.

#include "control/agent/AgentControl.h"
#include "control/http/HttpReply.h"
#include "control/http/HttpRequest.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Agent {

class AgentRequestHandler {
public:
    AgentRequestHandler(AgentControl& control, std::int32_t processId);

    // Always true: every request gets a reply (404 for those it does not know).
    bool Handle(const HttpRequest& request, HttpReply& reply);

    std::int32_t PauseRequests() const { return pauseRequests_.load(); }
    std::int32_t ResumeRequests() const { return resumeRequests_.load(); }

private:
    void HandleBackgroundDownload(const HttpRequest& request, HttpReply& reply);
    std::string StatusPage() const;

    AgentControl& control_;
    const std::int32_t processId_;
    std::atomic<std::int32_t> pauseRequests_{0};
    std::atomic<std::int32_t> resumeRequests_{0};
};

}  // namespace Agent
