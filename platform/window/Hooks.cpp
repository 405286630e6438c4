/*
 * Keeps a thread's hooks in a thread-local vector and picks the one to call by searching backwards
 * for a matching type. Message delivery and CallMsgFilter start that search at the end of the
 * vector, CallNextHookEx at the position of the hook it is given. The vector needs no lock, while
 * the handle counter is shared by the threads and therefore atomic.
 */
#include "platform/window/Hooks.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace Quillmar::Win {
namespace {

struct Hook {
    HHOOK handle;
    int type;
    HookProc procedure;
};

// Oldest first; calls walk from the back.
thread_local std::vector<Hook> threadHooks;

std::atomic<std::uint64_t> lastHookHandle{0};

// The newest hook of `type` before position `end`; null when none.
HookProc FindOlder(int type, std::size_t end) {
    // The decrement sits in the condition, so the body sees end - 1 down to 0, and an `end` of 0
    // runs no pass.
    for (std::size_t i = end; i-- > 0;) {
        if (threadHooks[i].type == type) return threadHooks[i].procedure;
    }
    return nullptr;
}

LRESULT CallChain(int type, int code, WPARAM wParam, LPARAM lParam) {
    HookProc procedure = FindOlder(type, threadHooks.size());
    return procedure ? procedure(code, wParam, lParam) : 0;
}

}  // namespace

HHOOK SetWindowsHookEx(int type, HookProc procedure) {
    if (!procedure || (type != WH_MSGFILTER && type != WH_CALLWNDPROC)) return {};
    // Incrementing first makes the first handle 1, since 0 stands for no hook.
    const HHOOK handle{++lastHookHandle};
    threadHooks.push_back({handle, type, procedure});
    return handle;
}

bool UnhookWindowsHookEx(HHOOK hook) {
    return std::erase_if(threadHooks, [&](const Hook& entry) { return entry.handle == hook; }) > 0;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
    auto current = std::ranges::find(threadHooks, hook, &Hook::handle);
    if (current == threadHooks.end()) return 0;
    // With hooks of types A, B, A at positions 0 to 2, the one at 2 skips 1 and passes on to 0. A
    // hook that has already removed itself is not found above, and its chain ends with 0.
    HookProc procedure = FindOlder(current->type, current - threadHooks.begin());
    return procedure ? procedure(code, wParam, lParam) : 0;
}

bool CallMsgFilter(MSG& msg, int code) { return CallChain(WH_MSGFILTER, code, 0, reinterpret_cast<LPARAM>(&msg)) != 0; }

void CallWndProcHooks(const MSG& msg, bool sentByThisThread) {
    if (threadHooks.empty()) return;
    CWPSTRUCT info{msg.lParam, msg.wParam, msg.message, msg.hwnd};
    CallChain(WH_CALLWNDPROC, HC_ACTION, sentByThisThread ? 1 : 0, reinterpret_cast<LPARAM>(&info));
}

}  // namespace Quillmar::Win
