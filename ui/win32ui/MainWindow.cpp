/*
 * Turns a download status into the texts of the main dialog and mirrors the status line to a
 * terminal when one is attached. ShowStatus and SetStatusLine fill the dialog controls first, then
 * go through EchoToTerminal, which decides whether the line is written. The window handle and the
 * quiet-start flag are atomics outside the MainWindow object, whose own members have no lock.
 */
#include "ui/win32ui/MainWindow.h"

#include "common/status/DownloadStatus.h"
#include "platform/window/MessageLoop.h"
#include "platform/window/Window.h"
#include "ui/text/LocalizedText.h"

#include <atomic>

namespace Download {
namespace {

using namespace Quillmar::Win;

std::atomic<std::uint64_t> mainWindowHandle{0};
std::atomic<bool> quietStart{false};

}  // namespace

HWND GetMainWindowHandle() { return HWND{mainWindowHandle.load()}; }
void SetMainWindowHandle(HWND window) { mainWindowHandle.store(window.value); }

bool RequestMainWindowClose() { return PostMessage(GetMainWindowHandle(), WM_CLOSE, 0, 0); }

bool IsQuietStart() { return quietStart.load(); }
void SetQuietStart(bool quiet) { quietStart.store(quiet); }

std::string FormatStateText(std::int32_t state, std::string_view displayName) {
    const std::string_view key = DownloadStateName(state);
    if (key.empty()) return {};
    // The name is an argument of the template, so a '%' in it stays a '%'.
    return FormatLocalizedText(key, std::string(displayName));
}

void MainWindow::ShowStatus(HWND dialog, const DownloadStatus& status) {
    // An empty std::function would throw when called, so a window without a name source uses an
    // empty name.
    const std::string stateText = FormatStateText(status.GetStateCode(), displayName_ ? displayName_() : "");
    SetDlgItemText(dialog, kStatusLine, stateText);
    SetDlgItemText(dialog, kProgressText, FormatProgressLine(status));
    EchoToTerminal(dialog, FormatStatusLine(stateText, status));
}

void MainWindow::SetStatusLine(HWND dialog, std::string_view text) {
    SetDlgItemText(dialog, kStatusLine, text);
    EchoToTerminal(dialog, text);
}

void MainWindow::EchoToTerminal(HWND dialog, std::string_view line) {
    // Stored before the visibility test, so ShowRunningUntilClosed can repeat a line that came
    // while the window was hidden.
    lastTerminalLine_ = line;
    if (!terminal_ || !IsWindowVisible(dialog)) return;
    if (!runningUntilClosed_) {
        terminal_->Show(line);
        return;
    }
    // The notice goes into a copy; lastTerminalLine_ keeps the bare line, so repeating it never
    // adds the notice twice.
    std::string shown(line);
    if (!shown.empty()) shown += "  ";
    terminal_->Show(shown + GetLocalizedString("RunningUntilClosed"));
}

void MainWindow::ShowRunningUntilClosed(HWND dialog) {
    runningUntilClosed_ = true;
    // The temporary copy keeps the argument from viewing the string that EchoToTerminal assigns
    // to.
    EchoToTerminal(dialog, std::string(lastTerminalLine_));
}

void MainWindow::BreakTerminalLine() {
    if (terminal_) terminal_->EndLine();
}

}  // namespace Download
