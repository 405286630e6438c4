/*
 * Supplies the window classes for the dialog's simple controls. Buttons and static texts use the
 * default window procedure alone, while the progress bar answers its own messages in ProgressProc.
 * Its range and position live in window properties, so the procedure itself holds no state and
 * serves several bars at once.
 */
#include "ui/win32ui/PlainControls.h"

#include "platform/window/Window.h"
#include "platform/window/WindowClass.h"

#include <algorithm>
#include <mutex>

namespace Download {
namespace {

using namespace Quillmar::Win;

constexpr const char* kLowProperty = "ProgressLow";
constexpr const char* kHighProperty = "ProgressHigh";
constexpr const char* kPositionProperty = "ProgressPosition";
constexpr LONG_PTR kDefaultHigh = 100;

// Pulls the stored position into the stored range. std::clamp needs low <= high, so a reversed
// range counts as the single value low: with 50 and 10 the position becomes 50, while the stored
// high stays 10.
void ClampPosition(HWND window) {
    const LONG_PTR low = GetProp(window, kLowProperty);
    const LONG_PTR high = std::max(low, GetProp(window, kHighProperty));
    SetProp(window, kPositionProperty, std::clamp(GetProp(window, kPositionProperty), low, high));
}

// A new progress bar has the range 0..100.
// PBM_SETRANGE: low and high words of lParam; answers the previous range.
// PBM_SETPOS: clamped into the range; answers the previous position.
LRESULT ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: SetProp(window, kHighProperty, kDefaultHigh); return 0;
    case PBM_SETRANGE: {
        // Packed before the properties are overwritten; each end keeps 16 bits in the answer.
        const LRESULT previous = MAKELPARAM(static_cast<UINT>(GetProp(window, kLowProperty)),
                                            static_cast<UINT>(GetProp(window, kHighProperty)));
        // Both ends are read as unsigned words, so they lie in 0..65535. An lParam of 0x03E80000
        // gives 0..1000, and a position of 1200 then drops to 1000.
        SetProp(window, kLowProperty, LOWORD(static_cast<WPARAM>(lParam)));
        SetProp(window, kHighProperty, HIWORD(static_cast<WPARAM>(lParam)));
        ClampPosition(window);
        return previous;
    }
    case PBM_SETPOS: {
        const LRESULT previous = GetProp(window, kPositionProperty);
        SetProp(window, kPositionProperty, static_cast<LONG_PTR>(wParam));
        ClampPosition(window);
        return previous;
    }
    case PBM_GETPOS: return GetProp(window, kPositionProperty);
    // A nonzero wParam asks for the low end, zero for the high end.
    case PBM_GETRANGE: return GetProp(window, wParam != 0 ? kLowProperty : kHighProperty);
    default: return DefWindowProc(window, message, wParam, lParam);
    }
}

void RegisterOnce(const char* name, WindowProc procedure) {
    if (!FindWindowClass(name)) RegisterWindowClass(name, procedure);
}

}  // namespace

void RegisterPlainControls() {
    // Callers that arrive during the first call wait for it, so the classes have been dealt with
    // when any call returns.
    static std::once_flag registered;
    std::call_once(registered, [] {
        RegisterOnce(kButtonClass, DefWindowProc);
        RegisterOnce(kStaticClass, DefWindowProc);
        RegisterOnce(kProgressClass, ProgressProc);
    });
}

}  // namespace Download
