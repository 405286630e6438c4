#pragma once
// Posting, sending and reading messages, and timers. Each thread has its own
// queue; a window's messages go to the queue of the thread that created it.
//
// GetMessage and PeekMessage first deliver the messages other threads sent,
// then take, in this order: posted messages (in the order they were posted),
// WM_QUIT, back-end events, and WM_TIMER of a due timer. While there is
// nothing, GetMessage waits in poll() on the queue's eventfd, the back end's
// descriptor and (on the main window's thread) the termination signals, with
// the time-out of the nearest timer.

#include "platform/window/Types.h"

namespace Quillmar::Win {

// Any thread. False (nothing posted) for a stale or zero handle, or when the
// window's thread has ended.
bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// On the window's thread: a direct call of its procedure. From another thread:
// the message is handed to the window's thread, and the caller waits for the
// result, meanwhile delivering messages sent to its own windows. Returns 0 for
// a stale handle or when the window's thread ends first.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// False when the message is WM_QUIT (its wParam is the exit code).
bool GetMessage(MSG& msg);
// PM_REMOVE or PM_NOREMOVE; false when there is nothing. Does not wait.
bool PeekMessage(MSG& msg, UINT options);
// Calls the procedure of msg.hwnd when that window belongs to this thread.
LRESULT DispatchMessage(const MSG& msg);
void PostQuitMessage(int exitCode);

// Runs GetMessage and DispatchMessage until WM_QUIT; returns its exit code.
int RunMessageLoop();

// Timers of windows of the calling thread: WM_TIMER with wParam = id every
// `milliseconds` (at least 10). Setting an existing id restarts it. SetTimer
// returns the id, 0 when the window is stale or belongs to another thread.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds);
bool KillTimer(HWND window, UINT_PTR id);

}  // namespace Quillmar::Win
