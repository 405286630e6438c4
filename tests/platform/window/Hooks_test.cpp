/*
 * Checks which messages reach WH_CALLWNDPROC hooks and in what order. Two hooks append to one
 * shared log, and each passes the call on through CallNextHookEx, so a sent message leaves one
 * line per installed hook. The test sends from its own and from a second thread, posts once, then
 * removes the hooks one at a time.
 */
#include "platform/window/Hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/window/MessageLoop.h"
#include "platform/window/Messages.h"
#include "platform/window/Window.h"
#include "tests/platform/window/support/TestWindow.h"

namespace Quillmar::Win {
namespace {

constexpr UINT kWatched = WM_APP + 30;
std::vector<std::string> hookLog;
HHOOK olderHook;
HHOOK newerHook;

void Log(const char* who, WPARAM wParam, LPARAM lParam) {
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    // Keeps other sent messages out of the log, which is compared entry by entry at the end.
    if (sent->message != kWatched) return;
    hookLog.push_back(std::string(who) + (wParam ? " from this thread " : " from another thread ") +
                      std::to_string(sent->wParam));
}

LRESULT OlderHook(int code, WPARAM wParam, LPARAM lParam) {
    Log("older", wParam, lParam);
    return CallNextHookEx(olderHook, code, wParam, lParam);
}

// Logs before passing the call on, so its line comes ahead of the older hook's. Without
// CallNextHookEx the "older" lines for 1 and 3 would be missing.
LRESULT NewerHook(int code, WPARAM wParam, LPARAM lParam) {
    Log("newer", wParam, lParam);
    return CallNextHookEx(newerHook, code, wParam, lParam);
}

TEST(HooksTest, CallWndProcHooksSeeSentMessagesNewestFirst) {
    hookLog.clear();
    const Testing::Handler quitting = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_APP) PostQuitMessage(0);
        return std::nullopt;
    };
    const HWND window = Testing::CreateTestWindow(&quitting);
    olderHook = SetWindowsHookEx(WH_CALLWNDPROC, OlderHook);
    newerHook = SetWindowsHookEx(WH_CALLWNDPROC, NewerHook);

    SendMessage(window, kWatched, 1, 0);
    PostMessage(window, kWatched, 2, 0);  // posted: no hook
    std::jthread sender([window] {
        // The send returns only after the window thread has handled it, so number 3 is logged
        // before WM_APP ends the loop.
        SendMessage(window, kWatched, 3, 0);
        PostMessage(window, WM_APP, 0, 0);
    });
    EXPECT_TRUE(Testing::RunUntilQuit(window));
    sender.join();

    EXPECT_TRUE(UnhookWindowsHookEx(newerHook));
    EXPECT_FALSE(UnhookWindowsHookEx(newerHook));
    // Only the older hook is left, so 4 is logged once; 5 below is logged by nobody.
    SendMessage(window, kWatched, 4, 0);
    EXPECT_TRUE(UnhookWindowsHookEx(olderHook));
    SendMessage(window, kWatched, 5, 0);

    EXPECT_EQ(hookLog, (std::vector<std::string>{"newer from this thread 1", "older from this thread 1",
                                                 "newer from another thread 3", "older from another thread 3",
                                                 "older from this thread 4"}));
    EXPECT_FALSE(SetWindowsHookEx(12345, OlderHook)) << "unknown hook type";
    DestroyWindow(window);
}

}  // namespace
}  // namespace Quillmar::Win
