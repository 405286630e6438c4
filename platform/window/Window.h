#pragma once
// Windows and their state: creation from a registered class, destruction,
// children by id, texts (UTF-8), visibility, enabled state, bounds, the
// window-long slots (procedure, id, style, user data), properties and the
// default procedure. A window belongs to the thread that created it; that
// thread runs its procedure and is the only one that may destroy it.
// Functions given a stale or zero handle do nothing and return 0, false or an
// empty value.

#include <string>
#include <string_view>

#include "platform/window/Messages.h"
#include "platform/window/Types.h"

namespace Quillmar::Win {

struct CreateWindowParams {
    std::string_view className;
    std::string_view text;
    UINT style = 0;  // WS_VISIBLE and WS_DISABLED set the initial state
    Rect bounds;
    HWND parent;             // null for a top-level window
    int id = 0;              // the control id of a child window
    LPARAM createParam = 0;  // lParam of WM_CREATE
};

// Creates a window of a registered class on the calling thread and sends it
// WM_CREATE; a procedure answering -1 fails the creation. A parent must belong
// to the calling thread. Top-level windows get a back-end window.
HWND CreateWindow(const CreateWindowParams& params);

// Sends WM_DESTROY, destroys the children, sends WM_NCDESTROY, stops the
// window's timers and frees its handle. Only on the window's own thread.
bool DestroyWindow(HWND window);

bool IsWindow(HWND window);
HWND GetParent(HWND window);
int GetDlgCtrlID(HWND window);
// The first child of `parent` with the control id.
HWND GetDlgItem(HWND parent, int id);
std::string GetClassName(HWND window);

// SetWindowText sends WM_SETTEXT (lParam: a NUL-terminated UTF-8 text), which
// the default procedure stores; GetWindowText reads the stored text.
bool SetWindowText(HWND window, std::string_view text);
std::string GetWindowText(HWND window);
bool SetDlgItemText(HWND parent, int id, std::string_view text);
std::string GetDlgItemText(HWND parent, int id);

// Sends WM_WINDOWPOSCHANGING with SWP_SHOWWINDOW or SWP_HIDEWINDOW; the
// change happens only when the procedure leaves that flag set. Returns
// whether the window's own WS_VISIBLE was set before.
bool ShowWindow(HWND window, int command);
// True when the window and all its ancestors have WS_VISIBLE.
bool IsWindowVisible(HWND window);
// Returns whether the window was disabled before.
bool EnableWindow(HWND window, bool enable);
bool IsWindowEnabled(HWND window);

bool MoveWindow(HWND window, const Rect& bounds);
// Bounds within the parent's client area (top-level: on the screen).
Rect GetWindowBounds(HWND window);
// (0, 0, width, height): the layer's windows have no frame of their own.
Rect GetClientRect(HWND window);

// GWLP_WNDPROC, GWLP_ID, GWL_STYLE, GWLP_USERDATA, and for dialogs
// DWLP_MSGRESULT and DWLP_USER. SetWindowLongPtr returns the previous value.
LONG_PTR GetWindowLongPtr(HWND window, int index);
LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value);

// Replaces the window's procedure and returns the previous one (null on a
// stale handle); the new procedure passes on what it does not handle with
// CallWindowProc(previous, ...).
WindowProc SubclassWindow(HWND window, WindowProc procedure);
LRESULT CallWindowProc(WindowProc procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Stores WM_SETTEXT, destroys the window on WM_CLOSE, answers 0 otherwise.
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Named values kept with the window until removed or the window is destroyed.
bool SetProp(HWND window, std::string_view name, LONG_PTR value);
LONG_PTR GetProp(HWND window, std::string_view name);
// Removes the property and returns its value (0 when absent).
LONG_PTR RemoveProp(HWND window, std::string_view name);

}  // namespace Quillmar::Win
