/*
 * Holds the process-wide back end and the thread that serves it, both guarded by one mutex.
 * Callers get a shared_ptr, so a back end being used outlives its replacement.
 */
#include "platform/window/Backend.h"

#include <mutex>
#include <thread>
#include <utility>

#include "platform/window/HeadlessBackend.h"
#include "platform/window/WindowTable.h"

namespace Quillmar::Win {
namespace {

struct BackendState {
    std::mutex mutex;
    std::shared_ptr<Backend> backend;
    std::thread::id servingThread;  // none for the default back end
};

BackendState& State() {
    // Never destroyed, so it stays usable while other static objects are torn down at exit.
    static BackendState& state = *new BackendState;
    return state;
}

}  // namespace

bool SetBackend(std::shared_ptr<Backend> backend) {
    if (!backend) return false;
    {
        WindowTable& table = Windows();
        std::lock_guard lock(table.mutex);
        if (table.records.Size() != 0) return false;
    }
    BackendState& state = State();
    std::lock_guard lock(state.mutex);
    state.backend = std::move(backend);
    state.servingThread = std::this_thread::get_id();
    return true;
}

std::shared_ptr<Backend> CurrentBackend() {
    BackendState& state = State();
    std::lock_guard lock(state.mutex);
    // The default leaves servingThread unset; an empty id equals no running thread's, so
    // BackendServedByThisThread returns null for it.
    if (!state.backend) state.backend = std::make_shared<HeadlessBackend>();
    return state.backend;
}

std::shared_ptr<Backend> BackendServedByThisThread() {
    BackendState& state = State();
    std::lock_guard lock(state.mutex);
    return state.servingThread == std::this_thread::get_id() ? state.backend : nullptr;
}

}  // namespace Quillmar::Win
