/*
 * Keeps the state of windows in one process-wide table and builds the window calls on it. Reads
 * and changes of a record run under the table lock, while messages and back-end calls go out after
 * it is released, because a window procedure may call back into these functions and the mutex is
 * not recursive. CreateWindow enters the record first and sends WM_CREATE last; DestroyWindow
 * marks the record, sends its messages and erases it at the end, so the handle still works for the
 * procedure meanwhile. Code that has sent a message looks the record up again.
 */
#include "platform/window/Window.h"

#include <optional>
#include <utility>

#include "platform/window/Backend.h"
#include "platform/window/Dispatch.h"
#include "platform/window/MessageLoop.h"
#include "platform/window/Signals.h"
#include "platform/window/WindowClass.h"
#include "platform/window/WindowTable.h"

namespace Quillmar::Win {
namespace {

// What the clean-up after a removal still needs to know, copied out because the record no longer
// exists by then.
struct RemovedWindow {
    bool topLevel = false;
};

// Takes the record out of the table and out of its parent's children.
std::optional<RemovedWindow> EraseRecord(HWND window) {
    WindowTable& table = Windows();
    std::lock_guard lock(table.mutex);
    WindowRecord* record = table.records.Find(window.value);
    if (!record) return std::nullopt;
    const RemovedWindow removed{!record->parent};
    if (WindowRecord* parent = table.records.Find(record->parent.value)) {
        std::erase(parent->children, window);
    }
    table.records.Erase(window.value);
    return removed;
}

// Second half of a removal, run without the table lock. A child has no back-end window, so that
// step is for top-level windows.
void AfterRemoval(HWND window, const RemovedWindow& removed) {
    if (removed.topLevel) CurrentBackend()->DestroyTopLevel(window);
    ForgetMainWindow(window);
}

// Nothing means that the window has no such slot, which a plain 0 could not say, as 0 is also a
// valid slot value. SetWindowLongPtr relies on the difference.
std::optional<LONG_PTR> ReadLong(const WindowRecord& record, int index) {
    switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(record.procedure);
    case GWLP_ID: return record.id;
    case GWL_STYLE: return record.style;
    case GWLP_USERDATA: return record.userData;
    case DWLP_MSGRESULT:
        if (record.dialog) return record.dialog->msgResult;
        break;
    case DWLP_USER:
        if (record.dialog) return record.dialog->user;
        break;
    }
    return std::nullopt;
}

bool WriteLong(WindowRecord& record, int index, LONG_PTR value) {
    switch (index) {
    case GWLP_WNDPROC:
        // Refusing null keeps a callable procedure in the record; SubclassWindow with null
        // therefore changes nothing and returns null.
        if (!value) return false;
        record.procedure = reinterpret_cast<WindowProc>(value);
        return true;
    case GWLP_ID: record.id = static_cast<int>(value); return true;
    case GWL_STYLE: record.style = static_cast<UINT>(value); return true;
    case GWLP_USERDATA: record.userData = value; return true;
    case DWLP_MSGRESULT:
        if (!record.dialog) return false;
        record.dialog->msgResult = value;
        return true;
    case DWLP_USER:
        if (!record.dialog) return false;
        record.dialog->user = value;
        return true;
    }
    return false;
}

}  // namespace

WindowTable& Windows() {
    // Never destroyed: threads that end after exit() began still release their windows.
    static WindowTable& table = *new WindowTable;
    return table;
}

// Hands out a shared pointer, so the queue stays alive for the caller even if the window is
// destroyed once the lock is released.
std::shared_ptr<ThreadQueue> QueueOf(HWND window) {
    return WithWindow(window,
                      [](WindowRecord* record) { return record ? record->queue : std::shared_ptr<ThreadQueue>(); });
}

bool IsOwnedByCurrentThread(HWND window) {
    return WithWindow(window, [](WindowRecord* record) { return record && record->OwnedByCurrentThread(); });
}

// Collects first and erases afterwards, so the table is not changed while ForEach walks it.
// Parents' lists of children are left alone: CreateWindow accepts only parents of the calling
// thread, so a parent and its children are released in the same sweep.
void ReleaseThreadWindows(const ThreadQueue& queue) {
    std::vector<std::pair<HWND, RemovedWindow>> released;
    {
        WindowTable& table = Windows();
        std::lock_guard lock(table.mutex);
        table.records.ForEach([&](std::uint64_t handle, WindowRecord& record) {
            if (record.queue.get() == &queue) released.push_back({HWND{handle}, {!record.parent}});
        });
        for (const auto& entry : released) table.records.Erase(entry.first.value);
    }
    for (const auto& [window, removed] : released) AfterRemoval(window, removed);
}

HWND CreateWindow(const CreateWindowParams& params) {
    WindowRecord record;
    record.procedure = FindWindowClass(params.className);
    if (!record.procedure) return {};
    record.className = params.className;
    record.parent = params.parent;
    record.id = params.id;
    record.style = params.style;
    record.text = params.text;
    record.bounds = params.bounds;
    record.queue = CurrentThreadQueueShared();

    HWND window;
    {
        WindowTable& table = Windows();
        std::lock_guard lock(table.mutex);
        // A parent that is being destroyed is refused, since DestroyWindow copies its list of
        // children once and would miss one added later.
        auto usableParent = [&]() {
            WindowRecord* parent = table.records.Find(params.parent.value);
            return parent && parent->OwnedByCurrentThread() && !parent->destroying ? parent : nullptr;
        };
        if (params.parent && !usableParent()) return {};
        window = HWND{table.records.Insert(std::move(record))};
        // Inserting may move the records: look the parent up again.
        if (params.parent) usableParent()->children.push_back(window);
    }
    if (!params.parent &&
        !CurrentBackend()->CreateTopLevel(window, {params.text, params.bounds, (params.style & WS_VISIBLE) != 0})) {
        // WM_CREATE has not been sent yet, so the record is simply dropped, without WM_DESTROY.
        EraseRecord(window);
        return {};
    }
    // A refused creation takes the full way out: the procedure still gets WM_DESTROY and
    // WM_NCDESTROY for the window it answered -1 for.
    if (SendMessage(window, WM_CREATE, 0, params.createParam) == -1) {
        DestroyWindow(window);
        return {};
    }
    return window;
}

// For a parent P with children A and B the messages run: WM_DESTROY to P, WM_DESTROY and
// WM_NCDESTROY to A, the same to B, then WM_NCDESTROY to P. The children are thus gone before
// their parent's last message, while the parent's handle still works.
bool DestroyWindow(HWND window) {
    // Testing and setting the flag under one lock lets a single call through; a procedure that
    // calls DestroyWindow again while handling WM_DESTROY gets false instead of recursing.
    const bool begins = WithWindow(window, [](WindowRecord* record) {
        if (!record || !record->OwnedByCurrentThread() || record->destroying) return false;
        record->destroying = true;
        return true;
    });
    if (!begins) return false;
    SendMessage(window, WM_DESTROY, 0, 0);
    // A copy, because destroying a child removes it from the record's own list through
    // EraseRecord. It is taken after WM_DESTROY, so children the procedure destroyed itself are no
    // longer in it.
    const std::vector<HWND> children =
        WithWindow(window, [](WindowRecord* record) { return record ? record->children : std::vector<HWND>(); });
    for (HWND child : children) DestroyWindow(child);
    SendMessage(window, WM_NCDESTROY, 0, 0);
    // Comes after the last message, so a timer the procedure set while handling WM_NCDESTROY is
    // stopped too.
    CurrentThreadQueue().Timers().KillAll(window);
    if (std::optional<RemovedWindow> removed = EraseRecord(window)) AfterRemoval(window, *removed);
    return true;
}

bool IsWindow(HWND window) {
    return WithWindow(window, [](WindowRecord* record) { return record != nullptr; });
}

HWND GetParent(HWND window) {
    return WithWindow(window, [](WindowRecord* record) { return record ? record->parent : HWND{}; });
}

int GetDlgCtrlID(HWND window) {
    return WithWindow(window, [](WindowRecord* record) { return record ? record->id : 0; });
}

HWND GetDlgItem(HWND parent, int id) {
    WindowTable& table = Windows();
    // Held for the whole walk, with Find called directly, since WithWindow would lock the same
    // mutex again. Grandchildren are not searched.
    std::lock_guard lock(table.mutex);
    WindowRecord* record = table.records.Find(parent.value);
    if (!record) return {};
    for (HWND child : record->children) {
        WindowRecord* control = table.records.Find(child.value);
        if (control && control->id == id) return child;
    }
    return {};
}

std::string GetClassName(HWND window) {
    return WithWindow(window, [](WindowRecord* record) { return record ? record->className : std::string(); });
}

bool SetWindowText(HWND window, std::string_view text) {
    // A string_view need not end in NUL, but WM_SETTEXT carries a bare pointer. The copy lives
    // until SendMessage has returned.
    const std::string terminated(text);
    return SendMessage(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(terminated.c_str())) != 0;
}

std::string GetWindowText(HWND window) {
    return WithWindow(window, [](WindowRecord* record) { return record ? record->text : std::string(); });
}

bool SetDlgItemText(HWND parent, int id, std::string_view text) { return SetWindowText(GetDlgItem(parent, id), text); }

std::string GetDlgItemText(HWND parent, int id) { return GetWindowText(GetDlgItem(parent, id)); }

bool ShowWindow(HWND window, int command) {
    return RunOnWindowThread(window, [window, command]() -> LRESULT {
               const bool show = command != SW_HIDE;
               const std::optional<std::pair<bool, Rect>> state =
                   WithWindow(window, [](WindowRecord* record) -> std::optional<std::pair<bool, Rect>> {
                       if (!record) return std::nullopt;
                       return std::pair((record->style & WS_VISIBLE) != 0, record->bounds);
                   });
               if (!state) return 0;
               const auto [wasVisible, bounds] = *state;
               if (wasVisible == show) return wasVisible;

               const UINT wanted = show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW;
               WINDOWPOS change{window,
                                {},
                                bounds.left,
                                bounds.top,
                                bounds.Width(),
                                bounds.Height(),
                                SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | wanted};
               SendMessage(window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&change));
               if (!(change.flags & wanted)) return wasVisible;

               // The procedure has run since the first lookup and may have destroyed the window;
               // then this gives false and the back end is left alone, as it is for a child.
               const bool topLevel = WithWindow(window, [show](WindowRecord* record) {
                   if (!record) return false;
                   record->style = show ? record->style | WS_VISIBLE : record->style & ~WS_VISIBLE;
                   return !record->parent;
               });
               if (topLevel) CurrentBackend()->ShowTopLevel(window, show);
               return wasVisible;
           }) != 0;
}

// Climbs towards the top-level ancestor and stops at the first window without WS_VISIBLE: a shown
// button in a hidden panel gives false at the second step. True needs a record without a parent,
// so a stale handle falls through to false.
bool IsWindowVisible(HWND window) {
    WindowTable& table = Windows();
    std::lock_guard lock(table.mutex);
    for (WindowRecord* record = table.records.Find(window.value); record;
         record = table.records.Find(record->parent.value)) {
        if (!(record->style & WS_VISIBLE)) return false;
        if (!record->parent) return true;
    }
    return false;
}

bool EnableWindow(HWND window, bool enable) {
    return WithWindow(window, [enable](WindowRecord* record) {
        if (!record) return false;
        const bool wasDisabled = (record->style & WS_DISABLED) != 0;
        record->style = enable ? record->style & ~WS_DISABLED : record->style | WS_DISABLED;
        return wasDisabled;
    });
}

bool IsWindowEnabled(HWND window) {
    return WithWindow(window, [](WindowRecord* record) { return record && !(record->style & WS_DISABLED); });
}

bool MoveWindow(HWND window, const Rect& bounds) {
    return WithWindow(window, [&](WindowRecord* record) {
        if (!record) return false;
        record->bounds = bounds;
        return true;
    });
}

Rect GetWindowBounds(HWND window) {
    return WithWindow(window, [](WindowRecord* record) { return record ? record->bounds : Rect{}; });
}

Rect GetClientRect(HWND window) {
    const Rect bounds = GetWindowBounds(window);
    return Rect{0, 0, bounds.Width(), bounds.Height()};
}

LONG_PTR GetWindowLongPtr(HWND window, int index) {
    return WithWindow(window,
                      [index](WindowRecord* record) { return record ? ReadLong(*record, index).value_or(0) : 0; });
}

// Reads and writes under one lock, so the value returned is the one replaced. A refused write
// returns 0, just like a previous value of 0.
LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value) {
    return WithWindow(window, [index, value](WindowRecord* record) -> LONG_PTR {
        if (!record) return 0;
        const std::optional<LONG_PTR> previous = ReadLong(*record, index);
        return previous && WriteLong(*record, index, value) ? *previous : 0;
    });
}

WindowProc SubclassWindow(HWND window, WindowProc procedure) {
    return reinterpret_cast<WindowProc>(SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure)));
}

LRESULT CallWindowProc(WindowProc procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

LRESULT DefWindowProc(HWND window, UINT message, WPARAM, LPARAM lParam) {
    switch (message) {
    case WM_SETTEXT: {
        const char* given = reinterpret_cast<const char*>(lParam);
        const std::string text = given ? given : "";
        // Three outcomes: nothing when the window is gone, false for a child, true for a top-level
        // window, whose title goes to the back end after the lock is released.
        const std::optional<bool> topLevel = WithWindow(window, [&](WindowRecord* record) -> std::optional<bool> {
            if (!record) return std::nullopt;
            record->text = text;
            return !record->parent;
        });
        if (!topLevel) return 0;
        if (*topLevel) CurrentBackend()->SetTitle(window, text);
        return 1;
    }
    case WM_CLOSE: DestroyWindow(window); return 0;
    default: return 0;
    }
}

bool SetProp(HWND window, std::string_view name, LONG_PTR value) {
    return WithWindow(window, [&](WindowRecord* record) {
        if (!record) return false;
        record->properties.insert_or_assign(std::string(name), value);
        return true;
    });
}

// The map compares with std::less<>, so the string_view is looked up without building a
// std::string. An absent name and a stored 0 both give 0.
LONG_PTR GetProp(HWND window, std::string_view name) {
    return WithWindow(window, [&](WindowRecord* record) -> LONG_PTR {
        if (!record) return 0;
        auto found = record->properties.find(name);
        return found == record->properties.end() ? 0 : found->second;
    });
}

LONG_PTR RemoveProp(HWND window, std::string_view name) {
    return WithWindow(window, [&](WindowRecord* record) -> LONG_PTR {
        if (!record) return 0;
        auto found = record->properties.find(name);
        if (found == record->properties.end()) return 0;
        const LONG_PTR value = found->second;
        record->properties.erase(found);
        return value;
    });
}

}  // namespace Quillmar::Win
