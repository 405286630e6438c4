#pragma once
// Test windows whose procedure is a callable kept by the test, and a bounded
// message loop.

#include <chrono>
#include <functional>
#include <optional>

#include "platform/window/Types.h"

namespace Quillmar::Win::Testing {

// Answers the message, or nullopt to leave it to DefWindowProc.
using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

inline constexpr const char* kTestWindowClass = "QuillmarTestWindow";

// Creates a window of the test class on the calling thread. The handler must
// outlive the window; a null handler leaves every message to DefWindowProc.
HWND CreateTestWindow(const Handler* handler, HWND parent = {}, int id = 0);

// Registers the test class (the dialog templates of tests refer to it).
void RegisterTestWindowClass();

// Runs the calling thread's message loop until WM_QUIT (true) or until the
// limit has passed (false). The limit is a safety net, never a measurement.
bool RunUntilQuit(HWND anyWindowOfThisThread, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace Quillmar::Win::Testing
