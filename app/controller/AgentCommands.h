#pragma once
// The agent's commands as the controller carries them out: a close request
// closes the main window the way its close button does, and the pause and
// resume requests go to the download manager's record of paused sessions.

#include "control/agent/AgentControl.h"

#include <string>

namespace Quillmar::App {

class Application;

class AgentCommands final : public Agent::AgentControl {
public:
    explicit AgentCommands(Application& application) : application_(application) {}

    void RequestAppClose() override;
    void PauseSession(const std::string& session) override;
    void ResumeSession(const std::string& session) override;
    bool HasPausedSessions() const override;

private:
    Application& application_;
};

}  // namespace Quillmar::App
