#pragma once
// SIGINT and SIGTERM close the main window: the signals are blocked in every
// thread and read from a signalfd in the main window's message loop, which
// posts WM_CLOSE to the main window.

#include "platform/window/Types.h"

namespace Quillmar::Win {

// Blocks SIGINT and SIGTERM in the calling thread and opens the signalfd.
// Call at start-up, before any other thread starts, so every thread inherits
// the mask. Repeated calls are harmless. False when the signalfd cannot be made.
bool BlockTerminationSignals();

// The window that receives WM_CLOSE on those signals (null: none). Signals
// that arrive while none is registered wait until one is and its thread
// reads its messages. Destroying the window clears the registration.
void SetMainWindow(HWND window);
HWND GetMainWindow();

// Used by the message loop: the signalfd (-1 before BlockTerminationSignals),
// and reading it, which posts WM_CLOSE to the main window per pending signal.
int TerminationSignalFd();
void ReadTerminationSignals();
// Used by window destruction.
void ForgetMainWindow(HWND window);

}  // namespace Quillmar::Win
