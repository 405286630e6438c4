#pragma once
// A connection to the user's X display, for what the program watches on the
// screen: the top-level windows and the time since the last input.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Quillmar::Platform {

struct TopLevelWindow {
    std::string instanceName;  // WM_CLASS, first part
    std::string className;     // WM_CLASS, second part
    std::string title;         // _NET_WM_NAME, else WM_NAME
};

class XDisplay {
public:
    // The display the DISPLAY variable names, or the given one; null when
    // there is none or it cannot be reached.
    static std::unique_ptr<XDisplay> Open(const char* name = nullptr);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // The windows of the root window that have a title or a class, and where
    // a window manager frames them, the framed windows instead.
    std::vector<TopLevelWindow> TopLevelWindows();
    // Milliseconds since the last keyboard or mouse input; nothing without
    // the screen saver extension.
    std::optional<std::uint64_t> MillisecondsSinceInput();

private:
    struct Connection;
    explicit XDisplay(std::unique_ptr<Connection> connection);

    // Xlib is not used from two threads at once.
    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace Quillmar::Platform
