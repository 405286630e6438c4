/*
 * Keeps the process's single Application and forwards calls to it from code that holds no pointer.
 * Ownership lies in one pointer, while an atomic copy of it is what callers read through WithApp.
 * Create publishes that copy after construction and Destroy clears it before destruction. Loading
 * the copy does not keep the object alive, so threads that use these functions must have ended
 * before Destroy runs.
 */
#include "app/controller/AppInstance.h"

#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

namespace Quillmar::App {
namespace {

std::unique_ptr<Application> g_owned;  // written by start-up and shutdown only
// Either null or equal to g_owned.get(); this is the pointer that threads may read.
std::atomic<Application*> g_application{nullptr};

// Calls f with the Application; without one, answers the empty result.
template <typename Function>
auto WithApp(Function&& f) {
    using Result = std::invoke_result_t<Function, Application&>;
    // Loaded once, so the null test and the call use the same pointer. The acquire pairs with the
    // release in Create: whoever sees the pointer also sees the finished object.
    Application* application = g_application.load(std::memory_order_acquire);
    if constexpr (std::is_void_v<Result>) {
        if (application) f(*application);
    } else {
        // Result{} gives false, 0, a null pointer or an empty string, so a result type used here
        // must be default-constructible.
        return application ? f(*application) : Result{};
    }
}

}  // namespace

Application& AppInstance::Create(ApplicationSetup setup) {
    // A second call returns the existing object, and its setup is discarded.
    if (!g_owned) {
        // The pointer is published only after the constructor returns, so the free functions still
        // give their empty answers to anything that runs during construction.
        g_owned = std::make_unique<Application>(std::move(setup));
        g_application.store(g_owned.get(), std::memory_order_release);
    }
    return *g_owned;
}

void AppInstance::Destroy() {
    // Cleared first, so that calls made while the destructor runs find no Application instead of a
    // half-destroyed one. It does not wait for a call that is already under way.
    g_application.store(nullptr, std::memory_order_release);
    g_owned.reset();
}

Application* AppInstance::Get() { return g_application.load(std::memory_order_acquire); }

Engine::IDownloadManager* AppInstance::GetDownloadManager() {
    return WithApp([](Application& a) { return a.GetDownloadManager(); });
}

void AppInstance::SetUserInterface(Download::CommonUI* ui) {
    WithApp([&](Application& a) { a.SetUserInterface(ui); });
}

void AppInstance::PublishStatus(Download::DownloadStatusHolder& record) {
    // Without an Application the record is left untouched with the caller.
    WithApp([&](Application& a) { a.PublishStatus(record); });
}

void AppInstance::RefreshStatus() {
    WithApp([](Application& a) { a.RefreshStatus(); });
}

bool IsAppRunning() {
    // No Application reads as "not running".
    return WithApp([](Application& a) { return a.IsAppRunning(); });
}

bool StartApplicationThread(std::function<int()> body, const char* name) {
    // The body is moved only when an Application exists; otherwise it is not run and the answer is
    // false.
    return WithApp([&](Application& a) { return a.StartApplicationThread(std::move(body), name); });
}

bool RequestAppClose() {
    // False means either that there is no Application or that the close was not accepted.
    return WithApp([](Application& a) { return a.RequestAppClose(); });
}
void StartDownloaderThread() {
    WithApp([](Application& a) { a.StartDownloaderThread(); });
}

bool ApplicationPrepareSavePath(std::string_view directory, std::string_view name) {
    // False likewise covers both a refused destination and a missing Application.
    return WithApp([&](Application& a) { return a.PrepareSavePath(directory, name); });
}

void RunLaunchTarget() {
    WithApp([](Application& a) { a.RunLaunchTarget(); });
}
void KeepSystemAwake() {
    WithApp([](Application& a) { a.KeepSystemAwake(); });
}
void SendCloseToLauncher() {
    WithApp([](Application& a) { a.SendCloseToLauncher(); });
}

void ForwardStatusToLauncher(std::int64_t doneBytes, std::int64_t totalBytes, std::int32_t downloadRate) {
    WithApp([&](Application& a) { a.ForwardStatusToLauncher(doneBytes, totalBytes, downloadRate); });
}

void NotifyUI(int type, int value) {
    WithApp([&](Application& a) { a.NotifyUI(type, value); });
}
void ReportStartError(int error) {
    WithApp([&](Application& a) { a.ReportStartError(error); });
}
void UIFinish() {
    WithApp([](Application& a) { a.UIFinish(); });
}
void UIShowWindow() {
    WithApp([](Application& a) { a.UIShowWindow(); });
}
void UIRemoveTrayIcon() {
    WithApp([](Application& a) { a.UIRemoveTrayIcon(); });
}
void ShowBackgroundState() {
    WithApp([](Application& a) { a.ShowBackgroundState(); });
}
void ApplyUIBackgroundState() {
    WithApp([](Application& a) { a.ApplyUIBackgroundState(); });
}

std::int32_t GetDownloadMode() {
    // The 0 given without an Application is also the initial mode, so a caller cannot tell the two
    // apart.
    return WithApp([](Application& a) { return a.GetDownloadMode(); });
}
void SetDownloadMode(std::int32_t mode) {
    WithApp([&](Application& a) { a.SetDownloadMode(mode); });
}
bool IsUserIdle() {
    return WithApp([](Application& a) { return a.IsUserIdle(); });
}
void SetUserIdle(bool idle) {
    WithApp([&](Application& a) { a.SetUserIdle(idle); });
}
std::string GetPaneUrl() {
    // Returns a copy, so the caller's text does not depend on the Application's lifetime.
    return WithApp([](Application& a) -> std::string { return a.GetPaneUrl(); });
}
std::string GetSaveDirectory() {
    return WithApp([](Application& a) -> std::string { return a.GetSaveDirectory(); });
}
std::string GetDownloadTitleText() {
    // Empty without an Application and also while it has no download manager.
    return WithApp([](Application& a) { return a.GetDownloadTitleText(); });
}

bool IsHiddenProcessing() {
    return WithApp([](Application& a) { return a.IsHiddenProcessing(); });
}
bool IsAgentMode() {
    return WithApp([](Application& a) { return a.IsAgentMode(); });
}
bool IsBackgroundMode() {
    // Not a plain read: the Application may switch the configuration's background option on while
    // answering.
    return WithApp([](Application& a) { return a.IsBackgroundMode(); });
}
bool IsLauncherBackgroundRun() {
    return WithApp([](Application& a) { return a.IsLauncherBackgroundRun(); });
}
bool UseBackgroundProfile() {
    return WithApp([](Application& a) { return a.UseBackgroundProfile(); });
}

}  // namespace Quillmar::App
