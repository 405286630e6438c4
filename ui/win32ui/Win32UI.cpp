#include "ui/win32ui/Win32UI.h"

#include "platform/window/Dialog.h"
#include "platform/window/MessageLoop.h"
#include "platform/window/Window.h"
#include "ui/win32ui/FolderChooser.h"
#include "ui/win32ui/MainWindow.h"
#include "ui/win32ui/PlainControls.h"
#include "ui/text/LocalizedText.h"

namespace Download {

using namespace Quillmar::Win;

struct Win32UI::Record {
    MainWindow& window;
    FolderBrowser& browser;
};

Win32UI::Win32UI(MainWindow& window, FolderBrowser& browser) : record_(std::make_unique<Record>(window, browser)) {}

Win32UI::~Win32UI() = default;

void Win32UI::NotifyStatusReady() { PostMessage(GetMainWindowHandle(), WM_APP_STATUS_READY, 0, 0); }

void Win32UI::ShowStatus(DownloadStatus& status) {
    // The connection-info window, which would refresh from the record first,
    // belongs to the skinned window.
    const HWND main = GetMainWindowHandle();
    PostMessage(GetDlgItem(main, kProgressBar), PBM_SETPOS, static_cast<WPARAM>(status.GetPermilleDone()), 0);
    record_->window.ShowStatus(main, status);
}

void Win32UI::EndMainDialog() { EndDialog(GetMainWindowHandle(), 0); }

void Win32UI::ShowError(std::string_view text) {
    record_->window.BreakTerminalLine();
    MessageBox(GetMainWindowHandle(), text, GetLocalizedString("Error"), MB_SYSTEMMODAL | MB_ICONERROR);
}

void Win32UI::SetFinishButtonStyle(int) {
    // The install and finished images come from the skin; the plain button
    // says that the window may now be closed.
    SetDlgItemText(GetMainWindowHandle(), kOkButton, GetLocalizedString("Close"));
}

void Win32UI::ShowRunningUntilClosed() { record_->window.ShowRunningUntilClosed(GetMainWindowHandle()); }

void Win32UI::PostControllerEvent(int type, int value) {
    PostMessage(GetMainWindowHandle(), WM_APP_CONTROLLER_EVENT, static_cast<WPARAM>(type), value);
}

void Win32UI::CloseWindow() { PostMessage(GetMainWindowHandle(), WM_COMMAND, MAKEWPARAM(IDOK, 0), 0); }

void Win32UI::SetTitle(bool background) {
    SetWindowText(GetMainWindowHandle(), GetLocalizedString(background ? "BackgroundTitle" : "Title"));
}

// The notification-area icon needs a display with a tray; the headless back
// end has neither.
void Win32UI::AddTrayIcon() {}
void Win32UI::RemoveTrayIcon() {}

void Win32UI::ShowMainWindow() {
    SetQuietStart(false);
    ShowWindow(GetMainWindowHandle(), SW_SHOW);
}

bool Win32UI::ChooseDestination(std::string& path) {
    record_->window.BreakTerminalLine();
    return ChooseDestinationFolder(record_->browser, GetMainWindowHandle(), path);
}

}  // namespace Download
