#pragma once
// Thread hooks: WH_CALLWNDPROC sees every message sent to a window of the
// thread before its procedure; WH_MSGFILTER sees the messages of modal loops
// (dialog boxes, menus) through CallMsgFilter and may swallow them. Hooks
// belong to the thread that installs them; the newest is called first and
// passes on with CallNextHookEx.

#include "platform/window/Types.h"

namespace Quillmar::Win {

inline constexpr int WH_MSGFILTER = -1;
inline constexpr int WH_CALLWNDPROC = 4;
inline constexpr int HC_ACTION = 0;
inline constexpr int MSGF_DIALOGBOX = 0;
inline constexpr int MSGF_MENU = 2;

// WH_CALLWNDPROC: code HC_ACTION, wParam nonzero when sent by the calling
// thread, lParam a CWPSTRUCT*. WH_MSGFILTER: code MSGF_*, lParam a MSG*; a
// nonzero answer swallows the message.
using HookProc = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);

struct CWPSTRUCT {
    LPARAM lParam;
    WPARAM wParam;
    UINT message;
    HWND hwnd;
};

HHOOK SetWindowsHookEx(int type, HookProc procedure);
bool UnhookWindowsHookEx(HHOOK hook);
// Calls the next older hook of the same type on this thread (0 when none).
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);
// True when a WH_MSGFILTER hook swallowed the message.
bool CallMsgFilter(MSG& msg, int code);

// Used by message delivery.
void CallWndProcHooks(const MSG& msg, bool sentByThisThread);

}  // namespace Quillmar::Win
