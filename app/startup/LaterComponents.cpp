#include "app/startup/LaterComponents.h"

namespace Quillmar::App {

void InitCrashReporting() {}
void InstallAssertHandler() {}

void BuildRegionServerAddresses() {}
void FetchServerSettings(Config&) {}

std::shared_ptr<LauncherLink> ConnectToLauncher(std::int32_t, std::function<void()>) { return nullptr; }

void StopAgentCommunicator() {}

}  // namespace Quillmar::App
