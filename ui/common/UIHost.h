#pragma once
// What the window asks of the application controller. The controller
// implements it; the user interface knows the controller only through it.
// Every call comes from the main (window) thread.

#include <string>

namespace Download {

class CommonUI;

class UIHost {
public:
    virtual ~UIHost() = default;

    // Registers the window's interface while the main dialog runs; null
    // before and after. Once this returns with null, no other thread is
    // inside a call of the old one.
    virtual void SetUserInterface(CommonUI* ui) = 0;
    virtual std::string GetDownloadTitleText() const = 0;
    // Runs in which the window starts hidden.
    virtual bool IsHiddenProcessing() const = 0;
    virtual bool IsLauncherBackgroundRun() = 0;

    // Starts the download, once the window exists.
    virtual void StartDownloaderThread() = 0;
    // Shows the window as background or foreground mode wants it.
    virtual void ShowBackgroundState() = 0;
    // A new status record waits: the controller shows it through CommonUI.
    virtual void RefreshStatus() = 0;
    // The tray icon asked for the window.
    virtual void UIShowWindow() = 0;
    // A controller event (type, value) that reached the main thread.
    virtual void HandleUIRequest(int type, int value) = 0;
};

}  // namespace Download
