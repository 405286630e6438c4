#pragma once
// A top-level window a test puts on a virtual display through a connection
// of its own; xdotool then names it as the test needs. Header only: tests
// that use it link Xlib through the module under test.

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "tests/support/VirtualDisplay.h"

namespace Quillmar::Testing {

class TestWindow {
public:
    // framed: the window sits inside an unnamed parent, as under a window
    // manager that frames its windows.
    TestWindow(const std::string& display, bool framed = false) : display_(XOpenDisplay(display.c_str())) {
        if (!display_) return;
        const Window root = DefaultRootWindow(display_);
        if (framed) frame_ = XCreateSimpleWindow(display_, root, 0, 0, 120, 90, 0, 0, 0);
        window_ = XCreateSimpleWindow(display_, framed ? frame_ : root, 0, 0, 100, 80, 0, 0, 0);
        if (framed) XMapWindow(display_, frame_);
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~TestWindow() {
        if (!display_) return;
        Destroy();
        XCloseDisplay(display_);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    bool Created() const { return window_ != 0; }
    // The window id as xdotool takes it.
    std::string Id() const { return std::to_string(window_); }
    // Sets names of the window with xdotool's set_window ("--name", title...).
    ProgramResult Name(const VirtualDisplay& screen, std::vector<std::string> settings) const {
        settings.insert(settings.begin(), {"xdotool", "set_window"});
        settings.push_back(Id());
        return screen.Run(settings);
    }
    // Gone once this returns: the server has handled the request.
    void Destroy() {
        if (frame_ != 0) XDestroyWindow(display_, frame_);
        if (frame_ == 0 && window_ != 0) XDestroyWindow(display_, window_);
        frame_ = window_ = 0;
        XSync(display_, False);
    }

private:
    Display* display_ = nullptr;
    Window frame_ = 0;
    Window window_ = 0;
};

}  // namespace Quillmar::Testing
