#include "app/idle/ScreenSaverIdleSource.h"

namespace Quillmar::App {

bool ScreenSaverIdleSource::GetLastInputTick(std::uint32_t now, std::uint32_t& lastInput) {
    if (!opened_) {
        opened_ = true;
        display_ = Platform::XDisplay::Open(displayName_.empty() ? nullptr : displayName_.c_str());
    }
    if (!display_) return false;
    const std::optional<std::uint64_t> idle = display_->MillisecondsSinceInput();
    if (!idle) return false;
    // On the 32-bit tick count, as the monitor reads it.
    lastInput = now - static_cast<std::uint32_t>(*idle);
    return true;
}

}  // namespace Quillmar::App
