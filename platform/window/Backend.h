#pragma once
// The back end behind the layer's top-level windows. The core keeps every
// window's state itself; a back end mirrors the top-level windows on a
// display and turns the display's events into messages. All calls come from
// the thread that owns the window concerned.

#include <memory>
#include <string_view>

#include "platform/window/Types.h"

namespace Quillmar::Win {

struct TopLevelInfo {
    std::string_view title;
    Rect bounds;
    bool visible = false;
};

class Backend {
public:
    virtual ~Backend() = default;

    // False fails the window's creation.
    virtual bool CreateTopLevel(HWND window, const TopLevelInfo& info) = 0;
    virtual void DestroyTopLevel(HWND window) = 0;
    virtual void ShowTopLevel(HWND window, bool visible) = 0;
    virtual void SetTitle(HWND window, std::string_view title) = 0;

    // A descriptor the message loop polls beside its own (-1: none). When it is
    // readable, or before the loop waits, the loop calls PumpEvents, which
    // posts or sends the messages of the pending events without blocking.
    virtual int EventFd() const = 0;
    virtual void PumpEvents() = 0;

    // Shows a message box and answers with the id of the button that ended it.
    virtual int MessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type) = 0;
};

// Installs the back end; the calling thread becomes the one whose message
// loop serves its events. Refused (false) while any window exists. Without a
// call, a headless back end writing message boxes to stderr is used.
bool SetBackend(std::shared_ptr<Backend> backend);
std::shared_ptr<Backend> CurrentBackend();
// The installed back end on the thread that installed it; else null.
std::shared_ptr<Backend> BackendServedByThisThread();

}  // namespace Quillmar::Win
