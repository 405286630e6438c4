// Controller events on the main thread: the finished download, the settings
// the preferences change, and errors.

#include "app/controller/Application.h"

#include "app/controller/LaunchTarget.h"
#include "app/description/TrackerCheck.h"
#include "core/system/Process.h"

namespace Quillmar::App {
namespace {

constexpr int kErrorSeverity = 1;

}  // namespace

// Handles on the main thread what other code posts as an event type with a number. Only the error
// event uses the number; the settings events read the current configuration instead, and an
// unknown type is ignored.
void Application::HandleUIRequest(int type, int value) {
    switch (type) {
    case Engine::kEventDownloadFinished: OnDownloadFinished(); break;
    case Engine::kEventEnableP2PChanged:
        if (downloadManager_) downloadManager_->SetEnableP2P(config_.EnableP2P.load());
        break;
    case Engine::kEventSessionSettingsChanged:
        if (downloadManager_) downloadManager_->RequestSettingsRebuild();
        break;
    case Engine::kEventReportError: ReportError(value); break;
    default: break;
    }
}

void Application::OnDownloadFinished() {
    Log("Downloader has finished downloading.\n");
    // Set before anything else because RunLaunchTarget refuses to start a program while this is
    // false.
    downloadFinished_ = true;
    Engine::IDownloadManager* manager = downloadManager_.get();
    if (!manager) return;

    // The remembered folder only serves to continue an unfinished download, so it is dropped here.
    if (GetDownloadMode() == kCookieAuthorisedMode) RememberedDestination(manager->GetInfoHashHex()).Delete();
    config_.launchtarget = manager->GetLaunchTarget();
    // A value already in the configuration wins; the manager's value only fills the gap.
    if (config_.autolaunch == kAutoLaunchNotGiven) config_.autolaunch = manager->GetAutoLaunch();
    // There is no return here: the switch below still runs, so a launcher's background run can
    // still start its target.
    if (IsLauncherBackgroundRun()) UIFinish();
    const int style = manager->GetDownloadType();
    CallUI([&](Download::CommonUI& ui) { ui.SetFinishButtonStyle(style); });

    switch (config_.autolaunch) {
    case kAutoLaunchAndStay:
        RunLaunchTarget();
        CallUI([](Download::CommonUI& ui) { ui.ShowRunningUntilClosed(); });
        break;
    case kAutoLaunchAndCloseLauncher: {
        // Must come before the launcher is told to close, since a hidden run starts the target
        // only while a launcher is connected.
        RunLaunchTarget();
        if (!ConnectedLauncher()) {
            UIFinish();
            break;
        }
        SendCloseToLauncher();
        // The monitor finishes the window once the launch target is done.
        GameEnvironment* game = setup_.gameEnvironment.get();
        // Without a running watch nothing would finish the window later, so it is finished at
        // once.
        if (!game || !game->StartMonitorUpdaterThread(config_.launchtarget)) UIFinish();
        break;
    }
    case kAutoLaunchAndFinish:
        RunLaunchTarget();
        UIFinish();
        break;
    case kAutoLaunchFinishOnly: UIFinish(); break;
    default:  // the window stays open and the download seeds on
        CallUI([](Download::CommonUI& ui) { ui.ShowRunningUntilClosed(); });
        break;
    }
}

// Returns nothing on purpose of its callers' flow: they finish or update the window whether or not
// a program was started.
void Application::RunLaunchTarget() {
    const std::string target = config_.launchtarget;
    if (target.empty()) return;
    if (!downloadFinished_) {
        Log("The launch target \"" + target + "\" is not started: the download has not finished.\n");
        return;
    }
    // downloadFolder_ is filled once a destination has been chosen; until then the configured
    // directory stands in for it.
    const LaunchTargetCheck check =
        CheckLaunchTarget(target, downloadFolder_.empty() ? config_.saveDirectory : downloadFolder_);
    // A missing target ends silently, while a refused one is logged with its reason.
    if (check.verdict == LaunchTargetCheck::Verdict::Missing) return;
    if (check.verdict == LaunchTargetCheck::Verdict::Refused) {
        Log("The launch target \"" + target + "\" is not started: " + check.reason + ".\n");
        return;
    }
    if (IsHiddenProcessing() && !ConnectedLauncher()) return;

    // The session is paused only around the launch. Resume must be reached whether or not the
    // program started, so do not return in between.
    if (downloadManager_) downloadManager_->PauseTorrentSession();
    const std::string program = check.program.string();
    const bool started = setup_.launchProgram ? setup_.launchProgram(program, config_.passThroughText)
                                              : Process::Launch(program, config_.passThroughText, nullptr, nullptr);
    if (!started) Log("The launch target \"" + program + "\" could not be started.\n");
    if (downloadManager_) downloadManager_->Resume();
}

void Application::ReportError(int error) {
    // In cookie-authorised mode a missing description and a refused one both read as a failed
    // authorisation; other errors keep their own text.
    const bool authFailure = GetDownloadMode() == kCookieAuthorisedMode &&
                             (error == kStartErrorNoDescription || error == kStartErrorNotAccepted);
    const std::string text = authFailure ? LocalizedText("OnlineStoreAuthFailure") : ErrorText(error);
    Log(text + "\n");

    // The user hears of the first error only; a cancelled choice of folder
    // (9) and a background run the launcher started end without a message.
    if (!errorReported_ && error != kStartErrorAddRefused && !IsLauncherBackgroundRun()) {
        errorReported_ = true;
        // One route is taken: the launcher for a hidden run that has one, else the agent in agent
        // mode, else the window.
        if (auto launcher = IsHiddenProcessing() ? ConnectedLauncher() : nullptr)
            launcher->SendError(text, kErrorSeverity);
        else if (IsAgentMode()) {
            if (auto agent = Agent()) agent->PostErrorStatus(text, kErrorSeverity);
        } else
            CallUI([&](Download::CommonUI& ui) { ui.ShowError(text); });
    }
    // Reached for every error, including those that show no message.
    UIFinish();
}

}  // namespace Quillmar::App
