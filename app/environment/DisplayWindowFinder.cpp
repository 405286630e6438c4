/*
 * Answers questions about the windows on an X display by fetching the list of top-level windows on
 * each call.
 */
#include "app/environment/DisplayWindowFinder.h"

namespace Quillmar::App {

bool DisplayWindowFinder::FindWindow(std::string_view className, std::string_view title) {
    for (const Platform::TopLevelWindow& window : display_->TopLevelWindows()) {
        // An empty class or title matches anything, so with both empty a single open window is
        // enough.
        const bool classMatches =
            className.empty() || window.className == className || window.instanceName == className;
        if (classMatches && (title.empty() || window.title == title)) return true;
    }
    return false;
}

// Empty texts are skipped because find reports an empty string inside every title.
bool DisplayWindowFinder::AnyTitleContains(std::span<const std::string> texts) {
    for (const Platform::TopLevelWindow& window : display_->TopLevelWindows())
        for (const std::string& text : texts)
            if (!text.empty() && window.title.find(text) != std::string::npos) return true;
    return false;
}

std::shared_ptr<WindowFinder> OpenWindowFinder(const char* displayName) {
    std::unique_ptr<Platform::XDisplay> display = Platform::XDisplay::Open(displayName);
    if (!display) return nullptr;
    return std::make_shared<DisplayWindowFinder>(std::move(display));
}

}  // namespace Quillmar::App
