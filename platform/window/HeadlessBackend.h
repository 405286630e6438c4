#pragma once
// The back end without a display: top-level windows exist in memory only, and
// a message box is written to a stream (stderr by default) and answered with
// IDOK at once, so quiet runs and tests never wait for a user.

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/window/Backend.h"

namespace Quillmar::Win {

class HeadlessBackend final : public Backend {
public:
    struct TopLevel {
        std::string title;
        Rect bounds;
        bool visible = false;
    };

    explicit HeadlessBackend(std::FILE* messageBoxOutput = stderr) : output_(messageBoxOutput) {}

    bool CreateTopLevel(HWND window, const TopLevelInfo& info) override;
    void DestroyTopLevel(HWND window) override;
    void ShowTopLevel(HWND window, bool visible) override;
    void SetTitle(HWND window, std::string_view title) override;
    int EventFd() const override { return -1; }
    void PumpEvents() override {}
    int MessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type) override;

    std::optional<TopLevel> Find(HWND window) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<HWND, TopLevel> windows_;
    std::FILE* output_;
};

}  // namespace Quillmar::Win
