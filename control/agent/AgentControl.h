#pragma once
// What the agent's commands act on: the application's close request and the
// download manager's record of paused sessions.

#include <string>

namespace Agent {

class AgentControl {
public:
    virtual ~AgentControl() = default;

    // Asks the application to close, as the main window's close button does.
    virtual void RequestAppClose() = 0;
    // Record or drop a session the agent asked to pause; the download itself
    // goes on either way.
    virtual void PauseSession(const std::string& session) = 0;
    virtual void ResumeSession(const std::string& session) = 0;
    virtual bool HasPausedSessions() const = 0;
};

}  // namespace Agent
