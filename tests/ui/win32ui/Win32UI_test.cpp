// The user interface on a plain main dialog, on the headless back end.

#include "ui/win32ui/Win32UI.h"

#include "common/status/DownloadStatus.h"
#include "platform/window/Backend.h"
#include "platform/window/Dialog.h"
#include "platform/window/HeadlessBackend.h"
#include "platform/window/MessageLoop.h"
#include "platform/window/Window.h"
#include "ui/win32ui/FolderChooser.h"
#include "ui/win32ui/MainWindow.h"
#include "ui/win32ui/PlainControls.h"

#include "tests/ui/win32ui/support/FileText.h"

#include <gtest/gtest.h>

#include <memory>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>

namespace Download {
namespace {

using namespace Quillmar::Win;

using Testing::Contents;

// Returning 0 reports each message as not handled, which leaves the dialog to its default
// behaviour.
INT_PTR NoHandling(HWND, UINT, WPARAM, LPARAM) { return 0; }

// Answers the browse dialog from a list; an empty entry is a cancel.
class ScriptedBrowser final : public FolderBrowser {
public:
    explicit ScriptedBrowser(std::deque<std::string> answers) : answers_(std::move(answers)) {}
    std::optional<std::string> Browse(HWND, std::string_view title, std::string_view) override {
        // Recorded before the answer is chosen, so cancelled calls count too and the size of
        // titles is the number of calls.
        titles.emplace_back(title);
        // A cancel entry isn't removed, so once it is reached, further calls cancel as well. A
        // used-up list does the same.
        if (answers_.empty() || answers_.front().empty()) return std::nullopt;
        std::string answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    std::vector<std::string> titles;

private:
    std::deque<std::string> answers_;
};

// A headless back end whose message boxes go to a file, and a plain main
// dialog registered as the main window.
class Win32UITest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The back end is set once for the suite, so all its tests share this file and tell their
        // own output apart by offset.
        boxes_ = std::tmpfile();
        ASSERT_TRUE(SetBackend(std::make_shared<HeadlessBackend>(boxes_)));
        RegisterPlainControls();
    }

    void SetUp() override {
        // Skips what earlier tests printed.
        boxesStart_ = Contents(boxes_).size();
        DialogTemplate dialog;
        dialog.style = WS_POPUP;  // hidden until a test shows it
        dialog.controls = {{kStaticClass, kStatusLine, "", WS_CHILD | WS_VISIBLE, {}},
                           {kProgressClass, kProgressBar, "", WS_CHILD | WS_VISIBLE, {}},
                           {kStaticClass, kProgressText, "", WS_CHILD | WS_VISIBLE, {}},
                           {kButtonClass, kOkButton, "", WS_CHILD | WS_VISIBLE, {}}};
        dialog_ = CreateModelessDialog(NoHandling, 0, dialog);
        ASSERT_TRUE(dialog_);
        // The user interface finds its window through this registration, so posts and texts in the
        // tests depend on it.
        SetMainWindowHandle(dialog_);
        terminalFile_.reset(std::tmpfile());
        terminal_ = terminalFile_.get();
        // Passing true selects the rewriting style, which is why the expected texts contain
        // carriage returns and erase sequences.
        window_.AttachTerminal(terminal_, true);
    }

    void TearDown() override {
        // Unregistered before it is destroyed, so that the registration doesn't outlive the
        // handle.
        SetMainWindowHandle({});
        DestroyWindow(dialog_);
    }

    // What the message boxes of this test printed.
    std::string Boxes() {
        std::string all = Contents(boxes_);
        std::string since = all.substr(boxesStart_);
        // Moving the start forward makes the next call return only newer output, which lets one
        // test check several cases in turn.
        boxesStart_ = all.size();
        return since;
    }

    // Empties the queue and returns; it doesn't wait for messages still to come.
    static void Pump() {
        MSG msg;
        while (PeekMessage(msg, PM_REMOVE)) DispatchMessage(msg);
    }

    static inline std::FILE* boxes_ = nullptr;
    std::size_t boxesStart_ = 0;
    HWND dialog_;
    // Declared before the window, so the window's last terminal write (ending
    // an open status line) happens before the file is closed.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> terminalFile_{nullptr, &std::fclose};
    std::FILE* terminal_ = nullptr;
    // The callback supplies the name that appears in the state texts, here "Game".
    MainWindow window_{[] { return std::string("Game"); }};
    ScriptedBrowser browser_{{}};
};

TEST_F(Win32UITest, ShowStatusSetsProgressInThousandthsAndTheTexts) {
    Win32UI ui(window_, browser_);
    // The positions below are read on this scale, so the range must be set before the first
    // status.
    SendMessage(GetDlgItem(dialog_, kProgressBar), PBM_SETRANGE, 0, MAKELPARAM(0, kProgressRange));
    ShowWindow(dialog_, SW_SHOW);
    struct Case {
        std::int64_t done;
        std::int64_t total;
        LRESULT position;
    };
    // The position is done * 1000 / total, cut to a whole number: 9999 of 10000 gives 999 and 1 of
    // 3 gives 333. A total of zero gives 0, and more than the total stops at 1000.
    const Case cases[] = {{9999, 10000, 999}, {0, 0, 0}, {5000, 4000, 1000}, {1, 3, 333}};
    for (const Case& c : cases) {
        DownloadStatus status;
        status.SetStateCode(kStateDownloading);
        status.SetDoneBytes(c.done);
        status.SetTotalBytes(c.total);
        ui.ShowStatus(status);
        Pump();
        EXPECT_EQ(SendMessage(GetDlgItem(dialog_, kProgressBar), PBM_GETPOS, 0, 0), c.position) << c.done;
    }
    // The texts checked from here on are those of the last case, 1 of 3 bytes.
    EXPECT_EQ(GetDlgItemText(dialog_, kStatusLine), "Downloading \"Game\"...");
    EXPECT_EQ(GetDlgItemText(dialog_, kProgressText), "1.00 bytes of 3.00 bytes");
    EXPECT_NE(Contents(terminal_).find("\rDownloading \"Game\"...  33.3%  1.00 bytes of 3.00 bytes\x1b[K"),
              std::string::npos);
}

// A finished download that stays open says so on the terminal, with the
// status shown before and with every later status.
TEST_F(Win32UITest, FinishedRunThatStaysOpenSaysSoOnTheTerminal) {
    Win32UI ui(window_, browser_);
    ShowWindow(dialog_, SW_SHOW);
    DownloadStatus status;
    status.SetStateCode(kStateDownloading);
    status.SetDoneBytes(3);
    status.SetTotalBytes(3);
    ui.ShowStatus(status);
    ui.ShowRunningUntilClosed();
    // Kept as a mark: the second check looks only at what was written after this point.
    const std::string after = Contents(terminal_);
    const std::string note = "  Finished; still running until closed (Ctrl+C closes it).\x1b[K";
    EXPECT_NE(after.find("100.0%  3.00 bytes of 3.00 bytes" + note), std::string::npos) << after;
    // A changed count forces a new line to be written; 2 of 3 is 66.6% because tenths are cut, not
    // rounded.
    status.SetDoneBytes(2);
    ui.ShowStatus(status);
    EXPECT_NE(Contents(terminal_).substr(after.size()).find("66.6%  2.00 bytes of 3.00 bytes" + note),
              std::string::npos);
}

TEST_F(Win32UITest, HiddenWindowKeepsTheTerminalQuiet) {
    Win32UI ui(window_, browser_);
    DownloadStatus status;
    status.SetStateCode(kStateDownloading);
    ui.ShowStatus(status);
    // The dialog's own text is updated even while hidden; only the terminal output depends on the
    // window being shown.
    EXPECT_EQ(GetDlgItemText(dialog_, kStatusLine), "Downloading \"Game\"...");
    EXPECT_EQ(Contents(terminal_), "");
}

TEST_F(Win32UITest, ErrorBoxIsPrintedOnItsOwnLineAndDismissed) {
    Win32UI ui(window_, browser_);
    ShowWindow(dialog_, SW_SHOW);
    // Leaves a status line open without a newline, which the error box must end before it prints.
    window_.SetStatusLine(dialog_, "Waiting...");
    ui.ShowError("Invalid torrent file.");
    EXPECT_EQ(Boxes(), "Error: Invalid torrent file.\n");
    EXPECT_EQ(Contents(terminal_), "\rWaiting...\x1b[K\n") << "the status line is ended first";
}

TEST_F(Win32UITest, PostingOperationsReachTheMainWindowOnlyWhileItExists) {
    Win32UI ui(window_, browser_);
    ui.NotifyStatusReady();
    ui.PostControllerEvent(3, 9);
    ui.CloseWindow();
    struct Expected {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    // The messages are expected in the order of the calls. Closing arrives as the command of the
    // OK button, so it takes the same path as a click.
    const Expected expected[] = {{WM_APP_STATUS_READY, 0, 0}, {WM_APP_CONTROLLER_EVENT, 3, 9}, {WM_COMMAND, IDOK, 0}};
    for (const Expected& e : expected) {
        MSG msg;
        // An ASSERT, because the fields of msg mean nothing when no message was taken.
        ASSERT_TRUE(PeekMessage(msg, PM_REMOVE));
        EXPECT_EQ(msg.hwnd, dialog_);
        EXPECT_EQ(msg.message, e.message);
        EXPECT_EQ(msg.wParam, e.wParam);
        EXPECT_EQ(msg.lParam, e.lParam);
    }

    // With no window registered, the calls must leave the queue empty and not fail.
    SetMainWindowHandle({});
    ui.NotifyStatusReady();
    ui.CloseWindow();
    MSG msg;
    EXPECT_FALSE(PeekMessage(msg, PM_REMOVE));
}

TEST_F(Win32UITest, TitleAndQuietStart) {
    Win32UI ui(window_, browser_);
    ui.SetTitle(true);
    EXPECT_EQ(GetWindowText(dialog_), "Quillmar Background Downloader");
    ui.SetTitle(false);
    EXPECT_EQ(GetWindowText(dialog_), "Quillmar Downloader");

    // Quiet start lasts only until the window is first shown: ShowMainWindow clears the flag and
    // makes the window visible.
    SetQuietStart(true);
    ui.ShowMainWindow();
    EXPECT_FALSE(IsQuietStart());
    EXPECT_TRUE(IsWindowVisible(dialog_));
}

TEST_F(Win32UITest, ChooseDestinationBrowsesAgainUntilAUsableFolderOrCancel) {
    const std::filesystem::path usable = std::filesystem::temp_directory_path();
    // The slash makes this one byte longer than the limit.
    const std::string overlong = "/" + std::string(kMaxDestinationBytes, 'd');
    struct Case {
        const char* name;
        std::deque<std::string> answers;
        bool chosen;
        std::string path;
        int warnings;
    };
    // A refused folder brings a warning and another browse, and a cancel ends the loop. The path
    // changes only when a usable folder is chosen, so "/proposed" survives a cancel even after a
    // refused answer. The status file exists but is not a folder, so it is refused like a missing
    // one.
    const Case cases[] = {
        {"usable at once", {usable.string()}, true, usable.string(), 0},
        {"cancelled", {""}, false, "/proposed", 0},
        {"missing then usable", {"/no/such/folder", usable.string()}, true, usable.string(), 1},
        {"file then cancelled", {"/proc/self/status", ""}, false, "/proposed", 1},
        {"too long then cancelled", {overlong, ""}, false, "/proposed", 1},
    };
    for (const Case& c : cases) {
        ScriptedBrowser browser(c.answers);
        Win32UI ui(window_, browser);
        std::string path = "/proposed";
        EXPECT_EQ(ui.ChooseDestination(path), c.chosen) << c.name;
        EXPECT_EQ(path, c.path) << c.name;
        // Taken once per case, so that warnings of earlier cases aren't counted again.
        const std::string boxes = Boxes();
        int warnings = 0;
        for (std::size_t at = boxes.find("Invalid path chosen!"); at != std::string::npos;
             at = boxes.find("Invalid path chosen!", at + 1)) {
            ++warnings;
        }
        EXPECT_EQ(warnings, c.warnings) << c.name;
        // One browse per warning, plus the last one that ended in a choice or a cancel.
        EXPECT_EQ(browser.titles.size(), static_cast<std::size_t>(c.warnings + 1)) << c.name;
        EXPECT_EQ(browser.titles.front(), "Choose a destination directory:");
    }
}

}  // namespace
}  // namespace Download
