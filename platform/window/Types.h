#pragma once
// Basic types of the window-and-message layer, shaped like their Windows
// namesakes so that window procedures read the same on every platform.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Quillmar::Win {

using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;
using LONG_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;

// A handle of the layer: nonzero when it names something. Window handles
// carry the slot of the window table in the low 32 bits and the slot's
// generation in the high 32 bits, so the handle of a destroyed window never
// names the window that later takes over its slot.
template <typename Tag>
struct Handle {
    std::uint64_t value = 0;

    constexpr Handle() = default;
    constexpr Handle(std::nullptr_t) {}
    constexpr explicit Handle(std::uint64_t bits) : value(bits) {}
    constexpr explicit operator bool() const { return value != 0; }
    friend constexpr bool operator==(Handle, Handle) = default;
};

using HWND = Handle<struct WindowTag>;
using HHOOK = Handle<struct HookTag>;

// Window handles travel in message parameters (WM_COMMAND's lParam, ...).
constexpr LPARAM HwndToLParam(HWND window) { return static_cast<LPARAM>(window.value); }
constexpr HWND HwndFromLParam(LPARAM value) { return HWND{static_cast<std::uint64_t>(value)}; }

using WindowProc = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Returns nonzero when it handled the message (see Dialog.h).
using DialogProc = INT_PTR (*)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

struct MSG {
    HWND hwnd;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// Window bounds in pixels; for a child window relative to its parent's client area.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// lParam of WM_WINDOWPOSCHANGING: a procedure may clear flags to veto them.
struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    UINT flags = 0;
};

}  // namespace Quillmar::Win

template <typename Tag>
struct std::hash<Quillmar::Win::Handle<Tag>> {
    std::size_t operator()(Quillmar::Win::Handle<Tag> handle) const noexcept {
        return std::hash<std::uint64_t>{}(handle.value);
    }
};
