#pragma once
// Internal to the layer: the process-wide table of window records. Every
// access holds the table lock; window procedures are never called under it.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/HandleTable.h"
#include "platform/window/ThreadQueue.h"
#include "platform/window/Types.h"

namespace Quillmar::Win {

struct DialogState {
    DialogProc procedure = nullptr;
    LONG_PTR user = 0;       // DWLP_USER
    LONG_PTR msgResult = 0;  // DWLP_MSGRESULT
    bool ended = false;
    INT_PTR result = 0;
};

struct WindowRecord {
    std::string className;
    WindowProc procedure = nullptr;
    HWND parent;
    std::vector<HWND> children;
    int id = 0;
    UINT style = 0;
    std::string text;
    Rect bounds;
    LONG_PTR userData = 0;
    std::map<std::string, LONG_PTR, std::less<>> properties;
    std::optional<DialogState> dialog;
    std::shared_ptr<ThreadQueue> queue;  // the owning thread's queue
    bool destroying = false;

    bool OwnedByCurrentThread() const { return queue->Owner() == std::this_thread::get_id(); }
};

struct WindowTable {
    std::mutex mutex;
    HandleTable<WindowRecord> records;
};

WindowTable& Windows();

// Calls use(record) under the table lock; the record is null for a stale handle.
template <typename Use>
auto WithWindow(HWND window, Use use) {
    WindowTable& table = Windows();
    std::lock_guard lock(table.mutex);
    return use(table.records.Find(window.value));
}

// The queue of the window's thread; null for a stale handle.
std::shared_ptr<ThreadQueue> QueueOf(HWND window);
bool IsOwnedByCurrentThread(HWND window);

// At thread exit: frees the windows of the ending thread without messages.
void ReleaseThreadWindows(const ThreadQueue& queue);

}  // namespace Quillmar::Win
