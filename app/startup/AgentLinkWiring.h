#pragma once
// The agent link of agent mode: the communicator with its control server
// answering through the controller, and the reports to the agent. One per
// process; the shutdown ends it with the final state report.

#include "app/controller/ControlLinks.h"

#include <memory>

namespace Quillmar::App {

// Starts the link on the agent's port for the task; the link exists (and is
// returned) even when its first report could not be sent, so that the agent
// can still reach the control server and later reports are tried.
std::shared_ptr<AgentLink> StartAgentCommunicator(int agentPort, int taskId);

// Sends the final state report and ends the link; nothing without one.
bool StopAgentCommunicator();

}  // namespace Quillmar::App
