#pragma once
// The main dialog's controls and window state, and the main-window object
// that shows the download status in them.

#include "platform/window/Messages.h"
#include "ui/win32ui/TerminalStatus.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Download {

class DownloadStatus;

// Controls of the main dialog.
inline constexpr int kOkButton = Quillmar::Win::IDOK;
inline constexpr int kProgressBar = 1000;
inline constexpr int kStatusLine = 1007;
inline constexpr int kProgressText = 1017;
inline constexpr int kProgressRange = 1000;

// Messages of the main window.
inline constexpr Quillmar::Win::UINT WM_APP_STATUS_READY = Quillmar::Win::WM_APP + 3;
inline constexpr Quillmar::Win::UINT WM_APP_CONTROLLER_EVENT = Quillmar::Win::WM_APP + 4;
inline constexpr Quillmar::Win::UINT WM_USER_POST_INIT = Quillmar::Win::WM_USER + 5;
inline constexpr Quillmar::Win::UINT WM_USER_TRAY_CALLBACK = Quillmar::Win::WM_USER;
// Posted by the download thread of a background run once the game wait is over.
inline constexpr Quillmar::Win::UINT WM_USER_GAME_WATCH = Quillmar::Win::WM_USER + 12;

// Commands of the main window.
inline constexpr int kCommandExit = 40014;

// The main window handle: set when the main dialog gets WM_INITDIALOG and
// cleared when the dialog has ended. Read from any thread.
Quillmar::Win::HWND GetMainWindowHandle();
void SetMainWindowHandle(Quillmar::Win::HWND window);

// Posts WM_CLOSE to the main window; false when there is none.
bool RequestMainWindowClose();

// The quiet-start flag: while set, the main window refuses to be shown.
bool IsQuietStart();
void SetQuietStart(bool quiet);

// The state template of a download state ("Downloading \"%s\"...") filled
// with the display name; empty for a state without a name.
std::string FormatStateText(std::int32_t state, std::string_view displayName);

// One per UI run. Without a display, it also writes the status to the
// terminal while the window is visible.
class MainWindow {
public:
    // displayName: the download's display name, asked anew for every status.
    explicit MainWindow(std::function<std::string()> displayName = {}) : displayName_(std::move(displayName)) {}

    // Writes the status to the output as well (see TerminalStatus).
    void AttachTerminal(std::FILE* output, bool updatingLine) { terminal_.emplace(output, updatingLine); }

    // The status line, the progress text and the terminal line.
    void ShowStatus(Quillmar::Win::HWND dialog, const DownloadStatus& status);
    // Sets the status line alone (without a status record).
    void SetStatusLine(Quillmar::Win::HWND dialog, std::string_view text);
    // Ends the terminal's updating line before other output is written.
    void BreakTerminalLine();
    // From now on the terminal line also says that the program, finished,
    // goes on running until it is closed.
    void ShowRunningUntilClosed(Quillmar::Win::HWND dialog);

private:
    // The terminal shows what a visible window shows.
    void EchoToTerminal(Quillmar::Win::HWND dialog, std::string_view line);

    std::function<std::string()> displayName_;
    std::optional<TerminalStatus> terminal_;
    std::string lastTerminalLine_;
    bool runningUntilClosed_ = false;
};

}  // namespace Download
