#pragma once
// Input times from the X display's screen saver extension, which counts the
// milliseconds since the last keyboard or mouse input.

#include <memory>
#include <string>

#include "app/idle/IdleState.h"
#include "platform/x11/XDisplay.h"

namespace Quillmar::App {

class ScreenSaverIdleSource final : public IdleSource {
public:
    // The display is opened at the first query, so that a run that never
    // samples never opens it; empty: the one DISPLAY names. Without a display
    // or the extension every query fails.
    explicit ScreenSaverIdleSource(std::string displayName = {}) : displayName_(std::move(displayName)) {}

    bool GetLastInputTick(std::uint32_t now, std::uint32_t& lastInput) override;

private:
    std::string displayName_;
    bool opened_ = false;
    std::unique_ptr<Platform::XDisplay> display_;
};

}  // namespace Quillmar::App
