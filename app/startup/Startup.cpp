#include "app/startup/Startup.h"

#include "app/controller/AppInstance.h"
#include "common/locale/StringTable.h"
#include "app/registry/Registry.h"
#include "app/startup/AgentLinkWiring.h"
#include "app/startup/ApplicationWiring.h"
#include "app/startup/Interruption.h"
#include "app/startup/LaterComponents.h"
#include "app/startup/LauncherWiring.h"
#include "app/startup/Logging.h"
#include "archive/storage/LocalityFactory.h"
#include "archive/storage/SharedLocalityFactory.h"
#include "core/string/Path.h"
#include "platform/window/Signals.h"
#include "ui/win32ui/MainDialog.h"
#include "ui/win32ui/MainWindow.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace Quillmar::App {
namespace {

// The launcher connection of hidden-processing mode, when there is one.
std::shared_ptr<LauncherLink> launcherConnection;

// What SIGINT and SIGTERM do. Ending at once must not run the destructors of
// objects the main thread is still using, hence _exit. Never destroyed: the
// signal watcher may still use it while the process exits.
Interruption& TheInterruption() {
    static Interruption* const interruption =
        new Interruption({[](int exitCode) { ::_exit(exitCode); }, [] { Win::PostCloseToMainWindow(); }});
    return *interruption;
}

const char* ProgramName(int argc, char** argv) {
    return argc > 0 ? Path::FindFileName(argv[0]) : "quillmar-downloader";
}

void ReportRefusedCommandLine(const char* program, const std::string& error) {
    std::fprintf(stderr, "%s: %s\nTry \"--help\" for the list of options.\n", program, error.c_str());
}

}  // namespace

void InitProcess() {
    InstallAssertHandler();
    // Sockets report a closed peer as an error, never as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // Before any thread starts, so that every thread inherits the mask and
    // only the watcher sees the signals.
    if (!Win::WatchTerminationSignals([](int signal) { TheInterruption().OnSignal(signal); }))
        std::perror("termination signals");
}

void CleanupProcess() {}

CommandLineResult InitApplication(int argc, char** argv) {
    // The texts follow the user's language from here on.
    InitStringTables();
    Storage::SetLocalityFactory(Storage::NewSharedLocalityFactory());
    Config& config = Config::Create(ReadP2PEnabled());
    const CommandLineResult parsed = ParseCommandLine(argc, argv, config);
    if (parsed.outcome != CommandLineOutcome::Continue) return parsed;
    if (!parsed.warning.empty())
        std::fprintf(stderr, "%s: warning: %s\n", ProgramName(argc, argv), parsed.warning.c_str());

    Application& application = AppInstance::Create(MakeApplicationSetup(config));
    SetupLogging(config);
    if (!parsed.warning.empty()) WriteDownloaderLog("Warning: " + parsed.warning + "\n");
    application.StartAgentLink();
    StartLauncherConnection();
    BuildRegionServerAddresses();
    if (application.IsHiddenProcessing() || application.IsLauncherBackgroundRun()) Download::SetQuietStart(true);
    FetchServerSettings(config);
    application.SetFullSpeedBackground(ReadFullSpeedBackground());
    return parsed;
}

void StartLauncherConnection() {
    const Config& config = Config::Instance();
    if (config.hiddenProcessing == 0 || config.agentmode) return;
    Application& application = *AppInstance::Get();
    launcherConnection = ConnectToLauncher(config.hiddenPort, [&application] { application.UIFinish(); });
    if (!launcherConnection) return;
    application.SetLauncherLink(launcherConnection);
    // No window is registered yet, so this finish request has no effect: a
    // link that never connected ends the run at the first progress report.
    if (!launcherConnection->IsConnected()) application.UIFinish();
}

void ShutdownApplication() {
    WriteDownloaderLog("Downloader has shut down.\n");
    Application& application = *AppInstance::Get();
    if (Engine::IDownloadManager* manager = application.GetDownloadManager()) manager->Abort(false);
    application.SendCloseToLauncher();
    if (launcherConnection) {
        application.SetLauncherLink(nullptr);
        launcherConnection.reset();
    }
    StopAgentCommunicator();
    StopServerSettingsFetch();
    // The download thread reads the configuration until it has ended.
    application.ThreadGroup().StopAll(true);
    // The application refers to the configuration until it is gone, so it
    // goes first; it ends the torrent session and its threads.
    AppInstance::Destroy();
    Config::Destroy();
    // No storage file is opened or destroyed after this.
    Storage::ResetLocalityFactory();
}

bool IsQuietStart() { return Download::IsQuietStart(); }

int RunProcess(int argc, char** argv) {
    InitCrashReporting();
    InitProcess();
    int exitCode = kExitNormal;
    const CommandLineResult started = InitApplication(argc, argv);
    if (started.outcome == CommandLineOutcome::Continue) {
        Storage::InstallStorageLocalityFactory(0);
        Application& application = *AppInstance::Get();
        TheInterruption().WindowStarting([&application] { return application.IsDownloadFinished(); });
        exitCode = Download::RunUserInterface(application);
        if (exitCode == Download::kUserInterfaceFailed) {
            std::fputs("The main window could not be created.\n", stderr);
            exitCode = kExitWindowFailed;
        }
        TheInterruption().ShutdownStarting();
        ShutdownApplication();
    } else {
        if (started.outcome == CommandLineOutcome::Failure) {
            ReportRefusedCommandLine(ProgramName(argc, argv), started.error);
            exitCode = kExitCommandLineRefused;
        }
        Config::Destroy();
        Storage::ResetLocalityFactory();
    }
    CleanupProcess();
    if (const int interrupted = TheInterruption().ExitCode(); interrupted != 0) exitCode = interrupted;
    return exitCode;
}

}  // namespace Quillmar::App
