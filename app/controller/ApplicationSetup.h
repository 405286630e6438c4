#pragma once
// What the application controller is given when it is made: its
// configuration, the engine's download manager and description parser, and
// the services of the run that live elsewhere. Every service may be left
// empty; the controller then does without it.

#include "app/controller/ControlLinks.h"
#include "app/description/LogSink.h"
#include "engine/api/DownloadManager.h"
#include "engine/api/TorrentDescription.h"
#include "platform/registry/SettingsStore.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Quillmar::App {

class Config;

using DownloadManagerFactory = std::function<std::unique_ptr<Engine::IDownloadManager>(Engine::DownloadHost&)>;

struct ApplicationSetup {
    // The process configuration; null means Config::Instance().
    Config* config = nullptr;
    DownloadManagerFactory makeDownloadManager;
    Engine::DescriptionParser parseDescription = nullptr;

    // Receives the lines of "Logs/Downloader.log".
    LogSink log;
    // The localized text of a key; without it, the key in braces.
    std::function<std::string(std::string_view key)> localizedText;
    // The localized text of an error number; without it, a placeholder
    // naming the number.
    std::function<std::string(int error)> errorText;

    // This program's file: its name may select background mode, and it may
    // carry the download description. Empty: the running program's file.
    std::string programPath;
    // The announce addresses a cookie-authorised download may use.
    std::vector<std::string> serviceTrackers;
    // The domains whose pages the window's browser pane may show.
    std::vector<std::string> allowedPaneDomains;
    // Where instance lock files go; empty: the user's runtime folder.
    std::filesystem::path lockFolder;
    // The store of the remembered destinations.
    Platform::SettingsStore settingsStore = Platform::SettingsStore::CurrentUser();

    std::shared_ptr<GameEnvironment> gameEnvironment;
    // The tags the launcher sent over its channel so far.
    std::function<std::vector<std::string>()> launcherTags;
    // Starts the agent communicator on the agent's port for the task; null
    // when it cannot be started.
    std::function<std::shared_ptr<AgentLink>(int port, int taskId)> startAgentCommunicator;
    // Keeps the main window hidden until it is asked for.
    std::function<void()> setQuietStart;
    // Asks the main window to close; false when there is none.
    std::function<bool()> requestAppClose;
    // Makes the idle monitor of a background run; null when there is none.
    std::function<std::unique_ptr<Engine::IdleMonitor>()> createIdleMonitor;
    // Keeps the machine from sleeping while the download runs.
    std::function<void()> keepSystemAwake;
    // Starts a program with one argument per line of arguments, without
    // waiting for it; without it, Process::Launch.
    std::function<bool(const std::string& program, const std::string& arguments)> launchProgram;
};

}  // namespace Quillmar::App
