/*
 * Keeps top-level windows as records in a map keyed by handle: creation fills it, showing and
 * retitling edit a record in place, and destruction erases it. One mutex guards the map and also
 * the message box output, so calls from several threads take turns.
 */
#include "platform/window/HeadlessBackend.h"

#include "platform/window/Messages.h"

namespace Quillmar::Win {

bool HeadlessBackend::CreateTopLevel(HWND window, const TopLevelInfo& info) {
    std::lock_guard lock(mutex_);
    // Creating a window under a handle that is already present replaces its whole record.
    windows_.insert_or_assign(window, TopLevel{std::string(info.title), info.bounds, info.visible});
    return true;
}

void HeadlessBackend::DestroyTopLevel(HWND window) {
    std::lock_guard lock(mutex_);
    windows_.erase(window);
}

void HeadlessBackend::ShowTopLevel(HWND window, bool visible) {
    std::lock_guard lock(mutex_);
    if (auto found = windows_.find(window); found != windows_.end()) found->second.visible = visible;
}

void HeadlessBackend::SetTitle(HWND window, std::string_view title) {
    std::lock_guard lock(mutex_);
    if (auto found = windows_.find(window); found != windows_.end()) found->second.title = title;
}

int HeadlessBackend::MessageBox(HWND, std::string_view text, std::string_view caption, UINT) {
    std::lock_guard lock(mutex_);
    // The views need not end in a null byte, so their lengths go along as the precision.
    std::fprintf(output_, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(output_);
    return IDOK;
}

std::optional<HeadlessBackend::TopLevel> HeadlessBackend::Find(HWND window) const {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(window);
    if (found == windows_.end()) return std::nullopt;
    // Returns a copy, which stays valid after the lock is released and the window erased.
    return found->second;
}

}  // namespace Quillmar::Win
