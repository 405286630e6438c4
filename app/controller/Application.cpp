/*
 * Connects the window, the download thread and the launcher and agent links. Status records pass
 * from PublishStatus to RefreshStatus through one shared holder, guarded by a busy word that is
 * tried and not waited for. Calls to the window go through PostToUI from any thread, under a
 * shared lock, or through CallUI from the main thread, without one. The links are copied out under
 * their own mutex before they are used for sending. Services missing from the setup fall back to a
 * neutral answer.
 */
#include "app/controller/Application.h"

#include "app/description/PaneAddress.h"
#include "core/string/String.h"
#include "core/system/ProgramPaths.h"

#include <array>
#include <utility>

namespace Quillmar::App {
namespace {

constexpr const char* kBackgroundProgramName = "BackgroundDownloader.exe";

std::string RunningProgramPath() {
    std::array<char, 4096> path{};
    // On failure the path is empty, which IsBackgroundProgramName answers with false.
    return Process::GetExecutablePath(path) ? std::string(path.data()) : std::string();
}

bool IsBackgroundProgramName(const std::string& programPath) {
    // Accepts both kinds of separator: C:\Tools\backgrounddownloader.EXE is cut to
    // backgrounddownloader.EXE, which matches regardless of case. A path without a separator is
    // compared whole.
    const std::size_t separator = programPath.find_last_of("/\\");
    const std::string name = separator == std::string::npos ? programPath : programPath.substr(separator + 1);
    return String::EqualI(name.c_str(), kBackgroundProgramName);
}

}  // namespace

// Depends on setup_ being declared before config_: the parameter is already moved from when
// config_ is chosen, so the choice reads the member. The download manager is made last because it
// receives this object and may use whatever was set up before it.
Application::Application(ApplicationSetup setup)
    : setup_(std::move(setup)), config_(setup_.config ? *setup_.config : Config::Instance()) {
    if (setup_.programPath.empty()) setup_.programPath = RunningProgramPath();
    programNamedBackground_ = IsBackgroundProgramName(setup_.programPath);
    sharedStatus_.Create();
    // Registered after programNamedBackground_ is known, since the answers depend on it.
    config_.SetRunModeQueries(&runModeAnswers_);
    if (setup_.makeDownloadManager) downloadManager_ = setup_.makeDownloadManager(*this);
}

// The run mode answers are withdrawn only if they are still this object's own, so those of another
// controller on the same configuration stay in place.
Application::~Application() {
    // The download manager ends the torrent session and its threads first,
    // while everything it may call back into is still there.
    downloadManager_.reset();
    // The configuration outlives the controller: it must not ask it any more.
    if (config_.GetRunModeQueries() == &runModeAnswers_) config_.SetRunModeQueries(nullptr);
    // The instance lock is released after the download manager is gone, not while it may still be
    // working.
    AutoLock lock(applicationLock_);
    instanceLock_.reset();
}

void Application::Log(std::string_view line) const { LogLine(setup_.log, line); }

std::string Application::LocalizedText(std::string_view key) const {
    if (setup_.localizedText) return setup_.localizedText(key);
    // Without a text source the key itself is shown in braces, so "title" becomes {title}.
    return "{" + std::string(key) + "}";
}

std::string Application::ErrorText(int error) const {
    if (setup_.errorText) return setup_.errorText(error);
    // Error 6 gives {Error 6}.
    return "{Error " + std::to_string(error) + "}";
}

void Application::SetPaneUrlIfAllowed(std::string_view text) {
    // The App:: prefix is needed because the member of the same name hides the free function.
    App::SetPaneUrlIfAllowed(text, setup_.allowedPaneDomains, paneUrl_, setup_.log);
}

std::string Application::GetDownloadTitleText() const {
    return downloadManager_ ? downloadManager_->GetDisplayName() : std::string();
}

// --- Run modes

bool Application::IsHiddenProcessing() const { return config_.hiddenProcessing != 0; }

bool Application::IsAgentMode() const { return config_.agentmode; }

bool Application::IsBackgroundMode() {
    // The answer is latched: a program named as the background one stores true on the first call,
    // and later calls, like direct readers of the option, then find it set.
    if (config_.background.load()) return true;
    if (!programNamedBackground_) return false;
    config_.background.store(true);
    return true;
}

// The mode is asked first, so the option is latched even when the launcher flag is off.
bool Application::IsLauncherBackgroundRun() { return IsBackgroundMode() && config_.launchedfromlauncher; }

bool Application::UseBackgroundProfile() {
    return SelectsBackgroundProfile(IsBackgroundMode(), IsUserIdle(), fullSpeedBackground_.load());
}

// --- Status hand-over: the busy word is a try-lock; no side ever waits.

bool Application::TryTakeStatusWord() {
    // Must be a fresh 0 for each try, because a failed exchange overwrites it with the value
    // found. The word is 0 when free and 1 when taken; the strong form does not fail without
    // cause, so false means another side holds it.
    std::int32_t expected = 0;
    return statusHandOverFlag_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                       std::memory_order_relaxed);
}

// Does not check who holds the word, so only the side whose TryTakeStatusWord succeeded may call
// it.
void Application::ReleaseStatusWord() { statusHandOverFlag_.store(0, std::memory_order_release); }

void Application::PublishStatus(Download::DownloadStatusHolder& record) {
    if (!TryTakeStatusWord()) {
        // The window is reading: this second's update is dropped and the
        // download thread keeps its record.
        droppedStatusUpdates_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // The shared record may be replaced only while the word is held; otherwise the window could
    // lose it in the middle of a read.
    sharedStatus_.Replace(record.TakeAndRenew());
    // Sent before the word is released: a RefreshStatus that runs in between finds the word taken
    // and posts another notice, so the record is not missed.
    PostToUI([](Download::CommonUI& ui) { ui.NotifyStatusReady(); });
    ReleaseStatusWord();
}

void Application::RefreshStatus() {
    // Reads ui_ without the lock, so this belongs to the main thread, as CallUI does.
    if (!ui_) return;
    if (!TryTakeStatusWord()) {
        // A record is being handed over; look again once it is there.
        PostToUI([](Download::CommonUI& ui) { ui.NotifyStatusReady(); });
        return;
    }
    // The pointer is good only while the word is held, so ShowStatus has to finish with the record
    // before the release below.
    if (Download::DownloadStatus* status = sharedStatus_.Get()) ui_->ShowStatus(*status);
    ReleaseStatusWord();
}

// --- The registered interface

void Application::SetUserInterface(Download::CommonUI* ui) {
    // The exclusive lock waits until running PostToUI calls have left the old interface. A call
    // made through PostToUI must therefore not register an interface itself: it would wait for its
    // own shared lock.
    std::unique_lock lock(uiMutex_);
    ui_ = ui;
}

void Application::PostToUI(const std::function<void(Download::CommonUI&)>& call) {
    // Held for the whole call, which keeps the interface registered until the call returns.
    std::shared_lock lock(uiMutex_);
    if (ui_) call(*ui_);
}

void Application::CallUI(const std::function<void(Download::CommonUI&)>& call) {
    // Only the main thread registers the interface, so it may read it unlocked.
    if (ui_) call(*ui_);
}

void Application::NotifyUI(int type, int value) {
    // Capturing by reference is enough because PostToUI runs the function before it returns.
    PostToUI([&](Download::CommonUI& ui) { ui.PostControllerEvent(type, value); });
}

void Application::ReportStartError(int error) { NotifyUI(Engine::kEventReportError, error); }

void Application::UIFinish() {
    // Posted, so a worker thread may ask for the close; the two calls below use CallUI and need
    // the main thread.
    PostToUI([](Download::CommonUI& ui) { ui.CloseWindow(); });
}

void Application::UIShowWindow() {
    CallUI([](Download::CommonUI& ui) { ui.ShowMainWindow(); });
}

void Application::UIRemoveTrayIcon() {
    CallUI([](Download::CommonUI& ui) { ui.RemoveTrayIcon(); });
}

void Application::ShowBackgroundState() {
    const bool background = IsBackgroundMode();
    CallUI([&](Download::CommonUI& ui) { ui.SetTitle(background); });
}

void Application::ApplyUIBackgroundState() {
    const bool background = IsBackgroundMode();
    CallUI([&](Download::CommonUI& ui) {
        ui.SetTitle(background);
        ui.AddTrayIcon();
    });
}

// --- Links and small services

void Application::SetLauncherLink(std::shared_ptr<LauncherLink> link) {
    std::lock_guard lock(linksMutex_);
    launcher_ = std::move(link);
}

std::shared_ptr<LauncherLink> Application::ConnectedLauncher() const {
    std::lock_guard lock(linksMutex_);
    // The returned shared pointer keeps the link alive after the mutex is released, even if
    // SetLauncherLink replaces it meanwhile.
    return launcher_ && launcher_->IsConnected() ? launcher_ : nullptr;
}

std::shared_ptr<AgentLink> Application::Agent() const {
    std::lock_guard lock(linksMutex_);
    return agent_;
}

bool Application::StartAgentLink() {
    if (!IsAgentMode()) return false;
    std::shared_ptr<AgentLink> agent;
    if (setup_.startAgentCommunicator) agent = setup_.startAgentCommunicator(config_.agentport, config_.agenttaskid);
    // Applies whether or not a communicator was made. The mutex is taken only afterwards, so
    // neither setup function runs under it.
    if (!config_.agentshowui && setup_.setQuietStart) setup_.setQuietStart();
    std::lock_guard lock(linksMutex_);
    agent_ = agent;
    return agent != nullptr;
}

void Application::SendCloseToLauncher() {
    if (auto launcher = ConnectedLauncher()) launcher->SendClose();
}

void Application::ForwardStatusToLauncher(std::int64_t doneBytes, std::int64_t totalBytes, std::int32_t downloadRate) {
    std::shared_ptr<LauncherLink> launcher;
    {
        std::lock_guard lock(linksMutex_);
        // Takes the link itself instead of using ConnectedLauncher, because a missing link
        // (nothing to do) must be told apart from one that is not connected (close).
        launcher = launcher_;
    }
    if (!launcher) return;
    if (launcher->IsConnected()) {
        launcher->SendProgress(doneBytes, totalBytes, downloadRate);
        return;
    }
    // A launcher link that never connected (or lost its channel) counts as
    // the launcher asking to close: nothing would hear of this hidden run.
    if (!launcherCloseRequested_.exchange(true)) {
        Log("The launcher is not connected: the downloader closes.\n");
        RequestAppClose();
    }
}

void Application::ReportAgentProgress(const Download::DownloadStatus& status) {
    if (!IsAgentMode()) return;
    // Uses a copy of the link, so the mutex is not held while the report is sent.
    if (auto agent = Agent()) agent->ReportProgress(status);
}

void Application::WaitForGameThenNotify() {
    if (setup_.gameEnvironment) setup_.gameEnvironment->WaitForGameThenNotify();
}

std::unique_ptr<Engine::IdleMonitor> Application::CreateIdleMonitor() {
    // Null is a possible result, so the caller has to cope with having no idle monitor.
    return setup_.createIdleMonitor ? setup_.createIdleMonitor() : nullptr;
}

// False when the setup has no close function or when that function refuses.
bool Application::RequestAppClose() { return setup_.requestAppClose && setup_.requestAppClose(); }

bool Application::StartApplicationThread(std::function<int()> body, const char* name) {
    // A null name becomes empty text, since a string cannot be built from a null pointer.
    return threadGroup_.StartThread(std::move(body), name ? name : "");
}

void Application::KeepSystemAwake() {
    if (setup_.keepSystemAwake) setup_.keepSystemAwake();
}

}  // namespace Quillmar::App
