#pragma once
// The one interface through which the application controller, the download
// thread and the launcher and monitor threads reach the window.
//
// NotifyStatusReady, PostControllerEvent and CloseWindow only post messages
// and may be called from any thread; every other operation touches windows
// and runs on the main (window) thread.

#include "common/status/DownloadStatus.h"

#include <string>
#include <string_view>

namespace Download {

class CommonUI {
public:
    virtual ~CommonUI() = default;

    // A new status record waits in the controller's shared record.
    virtual void NotifyStatusReady() = 0;
    // Shows the controller's shared record; the controller holds its busy
    // word for the duration of the call.
    virtual void ShowStatus(DownloadStatus& status) = 0;
    virtual void EndMainDialog() = 0;
    // A system-modal error box; blocks until it is dismissed.
    virtual void ShowError(std::string_view text) = 0;
    // 1 gives the finish button the install images; any other value the
    // finished images.
    virtual void SetFinishButtonStyle(int style) = 0;
    // The download has finished and the window stays open (seeding) until
    // the user closes it.
    virtual void ShowRunningUntilClosed() = 0;
    // Hands a controller event (type, value) to the main thread.
    virtual void PostControllerEvent(int type, int value) = 0;
    // Asks the main window to run its close handling.
    virtual void CloseWindow() = 0;
    virtual void SetTitle(bool background) = 0;
    virtual void AddTrayIcon() = 0;
    virtual void RemoveTrayIcon() = 0;
    virtual void ShowMainWindow() = 0;
    // Lets the user pick the destination folder; path holds the proposed
    // folder and, on true, the chosen one. False when the user cancelled.
    virtual bool ChooseDestination(std::string& path) = 0;
};

}  // namespace Download
