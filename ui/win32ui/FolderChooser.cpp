/*
 * Runs the browse dialog in a loop until the chosen folder passes IsUsableFolder or the user
 * cancels. The dialog itself sits behind FolderBrowser, so the checks and the retry work the same
 * with whichever browser is passed in.
 */
#include "ui/win32ui/FolderChooser.h"

#include "common/sysinfo/FolderAccess.h"
#include "platform/window/Dialog.h"
#include "ui/text/LocalizedText.h"

#include <filesystem>
#include <system_error>

namespace Download {
namespace {

using namespace Quillmar::Win;

class CancellingBrowser final : public FolderBrowser {
public:
    std::optional<std::string> Browse(HWND, std::string_view, std::string_view) override { return std::nullopt; }
};

bool IsUsableFolder(const std::string& folder) {
    if (folder.empty() || folder.size() > kMaxDestinationBytes) return false;
    // With an error code, a missing or unreadable path counts as unusable instead of throwing.
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return false;
    using namespace Quillmar::App;
    return HasFolderAccess(folder, kFolderRead | kFolderWrite | kFolderExecute);
}

}  // namespace

FolderBrowser& DefaultFolderBrowser() {
    static CancellingBrowser browser;
    return browser;
}

bool ChooseDestinationFolder(FolderBrowser& browser, HWND owner, std::string& path) {
    const std::string title = GetLocalizedString("ChooseDestinationDirectory");
    // Work on a copy, so that path stays unchanged until a folder is accepted.
    std::string proposed = path;
    for (;;) {
        std::optional<std::string> chosen = browser.Browse(owner, title, proposed);
        if (!chosen) return false;
        if (IsUsableFolder(*chosen)) {
            path = std::move(*chosen);
            return true;
        }
        MessageBox(owner, GetLocalizedString("InvalidPath"), GetLocalizedString("Error"), MB_ICONWARNING);
        // The next dialog starts from the refused choice, so the user can correct it.
        proposed = std::move(*chosen);
    }
}

}  // namespace Download
