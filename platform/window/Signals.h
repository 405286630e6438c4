#pragma once
// SIGINT and SIGTERM: blocked in every thread and taken by one watcher thread,
// so that they are seen at any moment (whatever the main thread is doing) and
// never interrupt a system call of another thread. What a signal does is the
// caller's choice; closing the main window is the usual one.

#include "platform/window/Types.h"

#include <functional>

namespace Quillmar::Win {

// Blocks SIGINT and SIGTERM in the calling thread (and so in every thread it
// starts afterwards) and starts the watcher thread, which calls onSignal with
// each signal's number, one at a time. Call once, at start-up, before any
// other thread starts. False when the signals cannot be blocked or the thread
// cannot be started.
bool WatchTerminationSignals(std::function<void(int signal)> onSignal);

// Posts WM_CLOSE to the main window. Without one, the request waits for the
// next window registered with SetMainWindow. Callable from any thread.
void PostCloseToMainWindow();

// The window that receives those close requests (null: none). Destroying the
// window clears the registration.
void SetMainWindow(HWND window);
HWND GetMainWindow();

// Used by window destruction.
void ForgetMainWindow(HWND window);

}  // namespace Quillmar::Win
