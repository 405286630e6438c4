#pragma once
// The one Application of the process, and the free functions through which
// other subsystems reach it without holding a pointer. Each free function
// does nothing (false, 0 or empty) while there is no Application.

#include "app/controller/Application.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Quillmar::App {

class AppInstance {
public:
    // Made by start-up before any worker thread runs; destroyed by shutdown
    // after every worker has ended. Create keeps an existing instance.
    static Application& Create(ApplicationSetup setup);
    static void Destroy();

    // Null while there is no Application.
    static Application* Get();
    static Engine::IDownloadManager* GetDownloadManager();
    static void SetUserInterface(Download::CommonUI* ui);
    static void PublishStatus(Download::DownloadStatusHolder& record);
    static void RefreshStatus();
};

bool IsAppRunning();
bool StartApplicationThread(std::function<int()> body, const char* name);
bool RequestAppClose();
void StartDownloaderThread();
bool ApplicationPrepareSavePath(std::string_view directory, std::string_view name);
void RunLaunchTarget();
void KeepSystemAwake();
void SendCloseToLauncher();
void ForwardStatusToLauncher(std::int64_t doneBytes, std::int64_t totalBytes, std::int32_t downloadRate);

void NotifyUI(int type, int value);
void ReportStartError(int error);
void UIFinish();
void UIShowWindow();
void UIRemoveTrayIcon();
void ShowBackgroundState();
void ApplyUIBackgroundState();

std::int32_t GetDownloadMode();
void SetDownloadMode(std::int32_t mode);
bool IsUserIdle();
void SetUserIdle(bool idle);
std::string GetPaneUrl();
std::string GetSaveDirectory();
std::string GetDownloadTitleText();

bool IsHiddenProcessing();
bool IsAgentMode();
bool IsBackgroundMode();
bool IsLauncherBackgroundRun();
bool UseBackgroundProfile();

}  // namespace Quillmar::App
