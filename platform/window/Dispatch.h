#pragma once
// Internal to the layer: delivery of sent messages on the window's thread.

#include <functional>
#include <optional>

#include "platform/window/Types.h"

namespace Quillmar::Win {

// Calls the WH_CALLWNDPROC hooks and then the window's procedure. The caller
// is on the window's thread.
LRESULT DeliverSent(const MSG& msg, bool sentByThisThread);

// Runs task on the window's thread: at once when that is the calling thread,
// else marshalled like a sent message. Returns 0 for a stale handle.
LRESULT RunOnWindowThread(HWND window, std::function<LRESULT()> task);

// GetMessage for loops that end on a condition of their own (modal loops):
// nothing once stop() is true. stop() is checked before waiting and after
// every sent message, and whoever makes it true from another thread wakes
// the window's queue.
std::optional<MSG> GetMessageUnless(const std::function<bool()>& stop);

}  // namespace Quillmar::Win
