#pragma once
// The launcher connection of hidden-processing mode and what the launcher
// tells the engine over it.

#include "app/controller/ControlLinks.h"
#include "engine/launcher/LauncherState.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace Quillmar::App {

// The tags, text and values the launcher sent during this run.
::Engine::LauncherState& TheLauncherState();

// Connects to the launcher on 127.0.0.1 and the port and registers. The link
// is returned also when that failed (it then reports not connected, and its
// first progress report ends the run). Once registered, onChannelFailure is
// called when a send or read on the channel fails.
std::shared_ptr<LauncherLink> ConnectToLauncher(std::int32_t port, std::function<void()> onChannelFailure);

}  // namespace Quillmar::App
