#pragma once
// The plain controls of the main dialog's bare template: push button, static
// text and progress bar. They keep their state in the window (text, enabled,
// visible; the progress bar its range and position) and draw nothing of
// their own: without a skin and a display the window is a model that the
// terminal status line reports from.

#include "platform/window/Messages.h"

namespace Download {

inline constexpr const char* kButtonClass = "Button";
inline constexpr const char* kStaticClass = "Static";
inline constexpr const char* kProgressClass = "msctls_progress32";

// Progress bar messages, with the values Windows gives them.
inline constexpr Quillmar::Win::UINT PBM_SETRANGE = Quillmar::Win::WM_USER + 1;
inline constexpr Quillmar::Win::UINT PBM_SETPOS = Quillmar::Win::WM_USER + 2;
inline constexpr Quillmar::Win::UINT PBM_GETPOS = Quillmar::Win::WM_USER + 8;
inline constexpr Quillmar::Win::UINT PBM_GETRANGE = Quillmar::Win::WM_USER + 7;

// Registers the three classes once per process; classes that are already
// registered (by a fuller control set) are left as they are.
void RegisterPlainControls();

}  // namespace Download
