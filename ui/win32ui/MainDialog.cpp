#include "ui/win32ui/MainDialog.h"

#include "common/status/ControllerEvent.h"
#include "platform/window/Backend.h"
#include "platform/window/Dialog.h"
#include "platform/window/HeadlessBackend.h"
#include "platform/window/MessageLoop.h"
#include "platform/window/Signals.h"
#include "platform/window/Window.h"
#include "ui/common/UIHost.h"
#include "ui/win32ui/FolderChooser.h"
#include "ui/win32ui/MainWindow.h"
#include "ui/win32ui/PlainControls.h"
#include "ui/text/LocalizedText.h"
#include "ui/win32ui/Win32UI.h"

#include <unistd.h>

namespace Download {
namespace {

using namespace Quillmar::Win;

// Tray callback mouse messages that show the window.
constexpr LPARAM kLeftButtonUp = 514;
constexpr LPARAM kRightButtonUp = 517;

// What the dialog procedure works with, kept in the dialog's user data.
struct DialogContext {
    UIHost& application;
    MainWindow& window;
    int initialShowCommand;
    int firstError = 0;
};

// The bare main dialog: the OK button, the progress bar, the status line
// and the progress text.
DialogTemplate PlainMainTemplate() {
    DialogTemplate dialog;
    dialog.title = GetLocalizedString("Title");
    dialog.bounds = {0, 0, 420, 130};
    dialog.style = WS_POPUP;  // shown by the completion step, with the initial show command
    dialog.controls = {
        {kStaticClass, kStatusLine, "", WS_CHILD | WS_VISIBLE, {10, 10, 410, 30}},
        {kProgressClass, kProgressBar, "", WS_CHILD | WS_VISIBLE, {10, 35, 410, 55}},
        {kStaticClass, kProgressText, "", WS_CHILD | WS_VISIBLE, {10, 60, 410, 80}},
        {kButtonClass, kOkButton, "", WS_CHILD | WS_VISIBLE, {320, 90, 410, 120}},
    };
    return dialog;
}

void SetClosingState(HWND dialog, MainWindow& window) {
    window.SetStatusLine(dialog, GetLocalizedString("Closing"));
    EnableWindow(GetDlgItem(dialog, kOkButton), false);
}

// WM_INITDIALOG: the window exists, the download starts, the rest of the
// window is completed.
void OnInitDialog(HWND dialog, DialogContext& context) {
    SetMainWindowHandle(dialog);
    SetMainWindow(dialog);  // termination signals close this window
    context.application.StartDownloaderThread();
    SendMessage(dialog, WM_USER_POST_INIT, 0, 0);
}

// WM_USER+5.
void CompleteWindow(HWND dialog, DialogContext& context) {
    SendMessage(GetDlgItem(dialog, kProgressBar), PBM_SETRANGE, 0, MAKELPARAM(0, kProgressRange));
    SetDlgItemText(dialog, kProgressText, "");
    SetDlgItemText(dialog, kOkButton, GetLocalizedString("Cancel"));
    ShowWindow(dialog, context.initialShowCommand);
    context.window.SetStatusLine(dialog, GetLocalizedString("Waiting"));
    context.application.ShowBackgroundState();
}

bool OnCommand(HWND dialog, MainWindow& window, int command) {
    if (command != kOkButton && command != kCommandExit) return false;
    SetClosingState(dialog, window);
    EndDialog(dialog, 0);
    return true;
}

bool OnTrayCallback(DialogContext& context, LPARAM mouseMessage) {
    if (mouseMessage != kLeftButtonUp && mouseMessage != kRightButtonUp) return false;
    context.application.UIShowWindow();
    return true;
}

// Every error of the run reaches the controller as one of these events.
void OnControllerEvent(DialogContext& context, int type, int value) {
    if (type == kEventReportError && context.firstError == 0) context.firstError = value;
    context.application.HandleUIRequest(type, value);
}

INT_PTR HandleMessage(HWND dialog, DialogContext& context, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_USER_POST_INIT: CompleteWindow(dialog, context); return 1;
    case WM_COMMAND: return OnCommand(dialog, context.window, static_cast<int>(LOWORD(wParam))) ? 1 : 0;
    case WM_CLOSE: PostMessage(dialog, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0); return 1;
    case WM_DESTROY:
        // The tray icon, the skin and the side windows belong to the skinned window.
        SetClosingState(dialog, context.window);
        return 1;
    case WM_WINDOWPOSCHANGING:
        if (!IsQuietStart()) return 0;
        reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~SWP_SHOWWINDOW;
        return 1;
    case WM_USER_TRAY_CALLBACK: return OnTrayCallback(context, lParam) ? 1 : 0;
    case WM_USER + 30: return 1;
    case WM_APP_STATUS_READY: context.application.RefreshStatus(); return 1;
    case WM_APP_CONTROLLER_EVENT:
        OnControllerEvent(context, static_cast<int>(wParam), static_cast<int>(lParam));
        return 1;
    default: return 0;
    }
}

INT_PTR MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtr(dialog, GWLP_USERDATA, lParam);
        OnInitDialog(dialog, *reinterpret_cast<DialogContext*>(lParam));
        return 0;
    }
    auto* context = reinterpret_cast<DialogContext*>(GetWindowLongPtr(dialog, GWLP_USERDATA));
    return context ? HandleMessage(dialog, *context, message, wParam, lParam) : 0;
}

bool RunsHeadless() { return dynamic_cast<HeadlessBackend*>(CurrentBackend().get()) != nullptr; }

}  // namespace

int RunUserInterface(UIHost& application) {
    RegisterPlainControls();
    const bool hidden = application.IsHiddenProcessing() || application.IsLauncherBackgroundRun();
    MainWindow window([&application] { return application.GetDownloadTitleText(); });
    if (RunsHeadless()) window.AttachTerminal(stdout, isatty(STDOUT_FILENO) == 1);
    DialogContext context{application, window, hidden ? SW_HIDE : SW_SHOWNORMAL};

    Win32UI ui(window, DefaultFolderBrowser());
    application.SetUserInterface(&ui);
    const INT_PTR ended = RunModalDialog(MainDialogProc, reinterpret_cast<LPARAM>(&context), PlainMainTemplate());
    application.SetUserInterface(nullptr);
    SetMainWindowHandle({});
    // The dialog only ends through EndDialog with 0; anything else means it
    // could not be made or was torn down.
    if (ended != 0 && context.firstError == 0) return kUserInterfaceFailed;
    return context.firstError;
}

}  // namespace Download
