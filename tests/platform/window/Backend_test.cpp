/*
 * Checks which window calls reach an installed backend and how its display events get into the
 * message loop. A raised event makes the descriptor readable, the loop calls PumpEvents, and the
 * posted message reaches the top window, whose handler quits the loop. The recorded calls are
 * compared once the window is gone.
 */
#include "platform/window/Backend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window/Dialog.h"
#include "platform/window/HeadlessBackend.h"
#include "platform/window/MessageLoop.h"
#include "platform/window/Messages.h"
#include "platform/window/WakeEvent.h"
#include "platform/window/Window.h"
#include "tests/platform/window/support/TestWindow.h"

namespace Quillmar::Win {
namespace {

constexpr UINT kDisplayEvent = WM_APP + 20;

// Records what the core asks of it; its "display" is an eventfd, and each
// readable turn of it becomes one posted message for the target window.
class RecordingBackend final : public Backend {
public:
    bool CreateTopLevel(HWND, const TopLevelInfo& info) override {
        calls.push_back("create " + std::string(info.title));
        return true;
    }
    void DestroyTopLevel(HWND) override { calls.push_back("destroy"); }
    void ShowTopLevel(HWND, bool visible) override { calls.push_back(visible ? "show" : "hide"); }
    void SetTitle(HWND, std::string_view title) override { calls.push_back("title " + std::string(title)); }
    int EventFd() const override { return display.Fd(); }
    void PumpEvents() override {
        // Without a raised event there is nothing to drain or post; draining keeps the descriptor
        // from staying readable and waking the loop again.
        if (!pending) return;
        pending = false;
        display.Drain();
        PostMessage(target, kDisplayEvent, 0, 0);
    }
    int MessageBox(HWND, std::string_view, std::string_view, UINT) override { return IDCANCEL; }

    void RaiseEvent() {
        // Set before the signal, so a pump woken by it finds the event pending.
        pending = true;
        display.Signal();
    }

    std::vector<std::string> calls;
    HWND target;
    WakeEvent display;
    bool pending = false;
};

TEST(BackendTest, TopLevelWindowsAndDisplayEventsGoThroughTheInstalledBackend) {
    auto backend = std::make_shared<RecordingBackend>();
    ASSERT_TRUE(SetBackend(backend));

    const Testing::Handler quitOnEvent = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == kDisplayEvent) PostQuitMessage(0);
        return std::nullopt;
    };
    const HWND top = Testing::CreateTestWindow(&quitOnEvent);
    const HWND child = Testing::CreateTestWindow(nullptr, top, 1);
    EXPECT_FALSE(SetBackend(std::make_shared<HeadlessBackend>())) << "windows exist";
    SetWindowText(top, "Quillmar");
    SetWindowText(child, "not a top-level window");
    ShowWindow(top, SW_SHOW);
    ShowWindow(child, SW_HIDE);
    // A box with just an OK button would not normally give IDCANCEL, so the answer must come from
    // the backend.
    EXPECT_EQ(MessageBox(top, "text", "caption", MB_OK), IDCANCEL);

    backend->target = top;
    backend->RaiseEvent();
    EXPECT_TRUE(Testing::RunUntilQuit(top));
    DestroyWindow(top);

    // The child's title and hiding are missing here because only top-level windows are passed on.
    EXPECT_EQ(backend->calls, (std::vector<std::string>{"create ", "title Quillmar", "show", "destroy"}));
    // With the last window destroyed, the exchange refused earlier is allowed.
    EXPECT_TRUE(SetBackend(std::make_shared<HeadlessBackend>()));
}

}  // namespace
}  // namespace Quillmar::Win
