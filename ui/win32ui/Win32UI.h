#pragma once
// The user interface on the main dialog: what the controller asks of the
// window, carried out on the plain main window.

#include "ui/common/CommonUI.h"

#include <memory>

namespace Download {

class FolderBrowser;
class MainWindow;

class Win32UI final : public CommonUI {
public:
    // Both must outlive the object.
    explicit Win32UI(MainWindow& window, FolderBrowser& browser);
    ~Win32UI() override;
    Win32UI(const Win32UI&) = delete;
    Win32UI& operator=(const Win32UI&) = delete;

    void NotifyStatusReady() override;
    void ShowStatus(DownloadStatus& status) override;
    void EndMainDialog() override;
    void ShowError(std::string_view text) override;
    void SetFinishButtonStyle(int style) override;
    void PostControllerEvent(int type, int value) override;
    void CloseWindow() override;
    void SetTitle(bool background) override;
    void AddTrayIcon() override;
    void RemoveTrayIcon() override;
    void ShowMainWindow() override;
    void ShowRunningUntilClosed() override;
    bool ChooseDestination(std::string& path) override;

private:
    struct Record;
    std::unique_ptr<Record> record_;
};

}  // namespace Download
