/*
 * Passes agent commands on to the Application and its download manager. Without a manager, pause
 * and resume do nothing and no session counts as paused. The Application is held by reference and
 * must outlive this object.
 */
#include "app/controller/AgentCommands.h"

#include "app/controller/Application.h"

namespace Quillmar::App {

// The controller's answer is dropped, so the agent does not learn here whether the close was
// accepted.
void AgentCommands::RequestAppClose() { application_.RequestAppClose(); }

void AgentCommands::PauseSession(const std::string& session) {
    if (Engine::IDownloadManager* manager = application_.GetDownloadManager()) manager->PauseSession(session);
}

void AgentCommands::ResumeSession(const std::string& session) {
    if (Engine::IDownloadManager* manager = application_.GetDownloadManager()) manager->ResumeSession(session);
}

bool AgentCommands::HasPausedSessions() const {
    const Engine::IDownloadManager* manager = application_.GetDownloadManager();
    return manager && manager->HasPausedSessions();
}

}  // namespace Quillmar::App
