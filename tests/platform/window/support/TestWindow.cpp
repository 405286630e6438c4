/*
 * Connects a test's callable to a window procedure. CreateTestWindow passes the Handler pointer as
 * creation parameter, TestWindowProc stores it in the window's user data, and later messages look
 * it up there. RunUntilQuit pumps the thread's messages under a time limit.
 */
#include "tests/platform/window/support/TestWindow.h"

#include <mutex>

#include "platform/window/MessageLoop.h"
#include "platform/window/Messages.h"
#include "platform/window/Window.h"
#include "platform/window/WindowClass.h"

namespace Quillmar::Win::Testing {
namespace {

constexpr UINT_PTR kSafetyTimer = 0x5AFE;

LRESULT TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Stored before the lookup below, so the handler already sees WM_CREATE itself.
    if (message == WM_CREATE) SetWindowLongPtr(window, GWLP_USERDATA, lParam);
    const auto* handler = reinterpret_cast<const Handler*>(GetWindowLongPtr(window, GWLP_USERDATA));
    // Covers both a null pointer and an empty std::function, which would throw when called.
    if (handler && *handler) {
        if (std::optional<LRESULT> answer = (*handler)(window, message, wParam, lParam)) return *answer;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

}  // namespace

void RegisterTestWindowClass() {
    static std::once_flag once;
    std::call_once(once, [] { RegisterWindowClass(kTestWindowClass, TestWindowProc); });
}

HWND CreateTestWindow(const Handler* handler, HWND parent, int id) {
    RegisterTestWindowClass();
    CreateWindowParams params;
    params.className = kTestWindowClass;
    params.style = parent ? WS_CHILD | WS_VISIBLE : 0;
    params.parent = parent;
    params.id = id;
    params.createParam = reinterpret_cast<LPARAM>(handler);
    return CreateWindow(params);
}

bool RunUntilQuit(HWND anyWindowOfThisThread, std::chrono::milliseconds limit) {
    SetTimer(anyWindowOfThisThread, kSafetyTimer, static_cast<UINT>(limit.count()));
    MSG msg;
    bool quit = false;
    for (;;) {
        if (!GetMessage(msg)) {
            quit = true;
            break;
        }
        // Caught before dispatch, so the test's handler never sees the safety tick.
        if (msg.hwnd == anyWindowOfThisThread && msg.message == WM_TIMER && msg.wParam == kSafetyTimer) {
            break;
        }
        DispatchMessage(msg);
    }
    // Without this the timer could cut short a later loop on the same window.
    KillTimer(anyWindowOfThisThread, kSafetyTimer);
    return quit;
}

}  // namespace Quillmar::Win::Testing
