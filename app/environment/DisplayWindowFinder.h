#pragma once
// The window finder on the user's X display.

#include <memory>

#include "app/environment/WindowFinder.h"
#include "platform/x11/XDisplay.h"

namespace Quillmar::App {

class DisplayWindowFinder final : public WindowFinder {
public:
    explicit DisplayWindowFinder(std::unique_ptr<Platform::XDisplay> display) : display_(std::move(display)) {}

    // The class matches either part of a window's WM_CLASS.
    bool FindWindow(std::string_view className, std::string_view title) override;
    bool AnyTitleContains(std::span<const std::string> texts) override;

private:
    std::unique_ptr<Platform::XDisplay> display_;
};

// The finder of the display the environment names; null when there is no
// display to look at.
std::shared_ptr<WindowFinder> OpenWindowFinder(const char* displayName = nullptr);

}  // namespace Quillmar::App
