/*
 * Collects what the application controller runs on into one ApplicationSetup: the engine's
 * factory, the program log, the window's texts and services, and the game environment. Most
 * entries are callbacks that do their work when the controller calls them, while the game
 * environment is built on the spot. InitApplication calls this after the command line has been
 * parsed into config and before SetupLogging runs.
 */
#include "app/startup/ApplicationWiring.h"

#include "app/idle/ScreenSaverIdleSource.h"
#include "app/registry/Registry.h"
#include "app/startup/LocalizedStatusTexts.h"
#include "app/startup/AgentLinkWiring.h"
#include "app/startup/GameWiring.h"
#include "app/startup/LauncherWiring.h"
#include "app/startup/StatisticsWiring.h"
#include "app/startup/Logging.h"
#include "common/config/Config.h"
#include "engine/description/ParseTorrentDescription.h"
#include "engine/manager/BucketScheduler.h"
#include "engine/manager/CDownloadManager.h"
#include "engine/manager/EngineSeams.h"
#include "engine/manager/TorrentPlanner.h"
#include "ui/win32ui/MainWindow.h"
#include "ui/text/ErrorTexts.h"
#include "ui/text/LocalizedText.h"

namespace Quillmar::App {

ApplicationSetup MakeApplicationSetup(Config& config) {
    ApplicationSetup setup;
    setup.config = &config;
    // The factory keeps a reference to config, not a copy, so config has to outlive the
    // controller. ShutdownApplication keeps that order: AppInstance::Destroy comes before
    // Config::Destroy.
    setup.makeDownloadManager = [&config](::Engine::DownloadHost& host) -> std::unique_ptr<::Engine::IDownloadManager> {
        ::Engine::ManagerOptions options;
        options.config = &config;
        options.log = WriteDownloaderLog;
        // Read when a manager is made, not when the setup is, so a later manager would see network
        // settings changed in between.
        NetworkReach reach = ReadNetworkReach();
        options.network.listenAddresses = std::move(reach.listenAddresses);
        options.network.portMapping = reach.portMapping;
        options.network.localDiscovery = reach.localDiscovery;
        options.texts = std::make_shared<LocalizedStatusTexts>();
        auto seams = std::make_shared<::Engine::EngineSeams>();
        seams->planner = std::make_shared<::Engine::TorrentPlanner>();
        seams->scheduler = std::make_shared<::Engine::BucketScheduler>();
        seams->statistics = MakeStatisticsLogger();
        // The manager gets its own planner, scheduler and statistics logger, so two managers made
        // by this factory would not share them.
        return std::make_unique<::Engine::CDownloadManager>(host, std::move(options), std::move(seams));
    };
    setup.parseDescription = ::Engine::ParseTorrentDescription;
    setup.log = WriteDownloaderLog;
    setup.localizedText = Download::GetLocalizedString;
    setup.errorText = [](int error) { return Download::GetErrorText(error); };
    setup.setQuietStart = [] { Download::SetQuietStart(true); };
    setup.requestAppClose = Download::RequestMainWindowClose;
    setup.startAgentCommunicator = StartAgentCommunicator;
    // Asks the launcher state at the time of the call, so tags that arrive after this setup was
    // made are included.
    setup.launcherTags = [] { return TheLauncherState().Tags(); };
    // Runs now and reads launchedfromlauncher from config, which is why the options must already
    // be parsed.
    setup.gameEnvironment = MakeInstalledGame(config);
    // Input times from the X display; without one every sample fails, and
    // the download loop takes the user as active.
    setup.createIdleMonitor = []() -> std::unique_ptr<::Engine::IdleMonitor> {
        return std::make_unique<IdleMonitorAdapter>(
            std::make_unique<CIdleStateLinux>(std::make_unique<ScreenSaverIdleSource>()));
    };
    return setup;
}

}  // namespace Quillmar::App
