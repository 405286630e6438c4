#pragma once
// Choosing the destination folder: a browse dialog, repeated until the user
// picks a folder the program may read, write and enter, or cancels.

#include "platform/window/Types.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Download {

// Longest destination path accepted, in bytes; a longer choice is refused,
// never cut.
inline constexpr std::size_t kMaxDestinationBytes = 259;

class FolderBrowser {
public:
    virtual ~FolderBrowser() = default;
    // Shows the browse dialog starting at `proposed`; the chosen folder, or
    // nothing when the user cancelled.
    virtual std::optional<std::string> Browse(Quillmar::Win::HWND owner, std::string_view title,
                                              std::string_view proposed) = 0;
};

// The browser of the current back end. Without a display there is nobody to
// ask, so it answers as a cancelled dialog.
FolderBrowser& DefaultFolderBrowser();

// Browses until the chosen folder exists as a folder with read, write and
// enter rights and fits kMaxDestinationBytes; any other choice gets the
// "InvalidPath" warning and the dialog again. On true, path holds the folder;
// on cancel, path is left as it was.
bool ChooseDestinationFolder(FolderBrowser& browser, Quillmar::Win::HWND owner, std::string& path);

}  // namespace Download
