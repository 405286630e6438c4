/*
 * Reads window names and the idle time from an X server through Xlib. Open makes the connection
 * and interns the atoms that NamesOf needs later; each query then takes the mutex and asks the
 * server afresh, apart from the presence of the screen saver extension, which is remembered.
 * Windows may vanish between two requests, so failed requests are ignored and show up as empty
 * names or lists.
 */
#include "platform/x11/XDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>

namespace Quillmar::Platform {
namespace {

// Windows come and go while they are looked at, so a request about one that
// just went away fails; Xlib's default answer to that ends the process.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

// The handler belongs to the whole process rather than to one connection, so it is set once,
// before Open makes its first connection.
void InstallErrorHandlerOnce() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(IgnoreError); });
}

std::string Utf8Property(Display* display, Window window, Atom property, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units: 1024 of them read at most 4096 bytes, and a longer property
    // is cut there.
    if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actualType, &format, &count, &after,
                           &data) != Success)
        return {};
    std::string text;
    // A property of another type comes back without its data but still as a success, so type and
    // format are checked before the bytes are used.
    if (data && actualType == type && format == 8) text.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    return text;
}

struct WindowNames {
    std::string instance, klass, title;
    bool Any() const { return !instance.empty() || !klass.empty() || !title.empty(); }
};

}  // namespace

struct XDisplay::Connection {
    Display* display = nullptr;
    Atom netWmName = None;
    Atom utf8String = None;
    std::optional<bool> screenSaver;

    // Open drops a Connection whose display stayed null, hence the check.
    ~Connection() {
        if (display) XCloseDisplay(display);
    }

    WindowNames NamesOf(Window window) const {
        WindowNames names;
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint)) {
            if (hint.res_name) names.instance = hint.res_name;
            if (hint.res_class) names.klass = hint.res_class;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        names.title = Utf8Property(display, window, netWmName, utf8String);
        // The plain WM_NAME serves for windows without a _NET_WM_NAME; one of a type other than
        // STRING leaves the title empty.
        if (names.title.empty()) names.title = Utf8Property(display, window, XA_WM_NAME, XA_STRING);
        return names;
    }

    std::vector<Window> Children(Window window) const {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        std::vector<Window> list;
        if (XQueryTree(display, window, &root, &parent, &children, &count) && children)
            list.assign(children, children + count);
        if (children) XFree(children);
        return list;
    }
};

XDisplay::XDisplay(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
XDisplay::~XDisplay() = default;

std::unique_ptr<XDisplay> XDisplay::Open(const char* name) {
    InstallErrorHandlerOnce();
    auto connection = std::make_unique<Connection>();
    connection->display = XOpenDisplay(name);
    if (!connection->display) return nullptr;
    // False has the server create the atom if no client has done so yet.
    connection->netWmName = XInternAtom(connection->display, "_NET_WM_NAME", False);
    connection->utf8String = XInternAtom(connection->display, "UTF8_STRING", False);
    return std::unique_ptr<XDisplay>(new XDisplay(std::move(connection)));
}

std::vector<TopLevelWindow> XDisplay::TopLevelWindows() {
    std::lock_guard guard(mutex_);
    Connection& c = *connection_;
    std::vector<TopLevelWindow> windows;
    const auto add = [&windows](WindowNames names) {
        windows.push_back({std::move(names.instance), std::move(names.klass), std::move(names.title)});
    };
    for (Window child : c.Children(DefaultRootWindow(c.display))) {
        WindowNames names = c.NamesOf(child);
        // A named child is taken as it is and its own children are not looked at; below an unnamed
        // one the search goes one level deeper.
        if (names.Any()) {
            add(std::move(names));
            continue;
        }
        // A window manager's frame: the application's window is inside.
        for (Window framed : c.Children(child)) {
            WindowNames inner = c.NamesOf(framed);
            if (inner.Any()) add(std::move(inner));
        }
    }
    return windows;
}

std::optional<std::uint64_t> XDisplay::MillisecondsSinceInput() {
    std::lock_guard guard(mutex_);
    Connection& c = *connection_;
    // Asked on the first call and kept: the optional tells "not asked yet" from "absent".
    if (!c.screenSaver) {
        int event = 0, error = 0;
        c.screenSaver = XScreenSaverQueryExtension(c.display, &event, &error) != 0;
    }
    if (!*c.screenSaver) return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return std::nullopt;
    // Stays empty when the query fails, so a failure is not taken for an idle time of 0.
    std::optional<std::uint64_t> idle;
    if (XScreenSaverQueryInfo(c.display, DefaultRootWindow(c.display), info)) idle = info->idle;
    XFree(info);
    return idle;
}

}  // namespace Quillmar::Platform
