/*
 * Builds dialogs from templates and routes their messages to a dialog procedure, falling back to
 * default handling. The procedure, its answer and the end state live in the window's record, which
 * is looked up again for each use because almost any message can destroy the window. EndDialog
 * only records a result and wakes the queue; the loop in RunModalDialog notices it through
 * EndResult and then destroys the window.
 */
#include "platform/window/Dialog.h"

#include <functional>
#include <mutex>
#include <optional>

#include "platform/window/Backend.h"
#include "platform/window/Dispatch.h"
#include "platform/window/Hooks.h"
#include "platform/window/MessageLoop.h"
#include "platform/window/Window.h"
#include "platform/window/WindowClass.h"
#include "platform/window/WindowTable.h"

namespace Quillmar::Win {
namespace {

bool AnswersDirectly(UINT message) {
    return message == WM_INITDIALOG || (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC);
}

LRESULT DialogWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    const DialogProc procedure = WithWindow(dialog, [](WindowRecord* record) -> DialogProc {
        if (!record || !record->dialog) return nullptr;
        // Cleared before each message so that a handled one that stores no answer yields 0, not
        // the answer of an earlier message.
        record->dialog->msgResult = 0;
        return record->dialog->procedure;
    });
    // The procedure runs after WithWindow has returned, so no record pointer is held while it may
    // destroy the dialog. It is null for messages that arrive during CreateWindow, before the
    // record has its dialog part; those get the default handling.
    if (procedure) {
        const INT_PTR handled = procedure(dialog, message, wParam, lParam);
        if (handled) return AnswersDirectly(message) ? handled : GetWindowLongPtr(dialog, DWLP_MSGRESULT);
    }
    if (message == WM_CLOSE) {
        // Closing becomes a cancel command, so the dialog stays open until its procedure acts on
        // IDCANCEL.
        PostMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), HwndToLParam(GetDlgItem(dialog, IDCANCEL)));
        return 0;
    }
    return DefWindowProc(dialog, message, wParam, lParam);
}

HWND CreateDialogWindow(DialogProc procedure, LPARAM initParam, const DialogTemplate& dialog) {
    static std::once_flag registered;
    std::call_once(registered, [] { RegisterWindowClass(kDialogClassName, DialogWindowProc); });

    CreateWindowParams frame;
    frame.className = kDialogClassName;
    frame.text = dialog.title;
    // The window starts hidden so that WM_INITDIALOG can fill it in before it is seen.
    frame.style = dialog.style & ~WS_VISIBLE;
    frame.bounds = dialog.bounds;
    const HWND window = CreateWindow(frame);
    if (!window) return {};
    // The procedure is attached before the controls are made, so it can receive messages ahead of
    // WM_INITDIALOG.
    WithWindow(window, [&](WindowRecord* record) {
        if (!record) return;
        record->dialog.emplace();
        record->dialog->procedure = procedure;
    });
    for (const ControlTemplate& control : dialog.controls) {
        CreateWindowParams child;
        child.className = control.className;
        child.text = control.text;
        child.style = control.style | WS_CHILD;
        child.bounds = control.bounds;
        child.parent = window;
        child.id = control.id;
        if (!CreateWindow(child)) {
            // One control that fails undoes the whole dialog, so callers never get a partly built
            // one.
            DestroyWindow(window);
            return {};
        }
    }
    SendMessage(window, WM_INITDIALOG, 0, initParam);
    const std::optional<bool> ended = WithWindow(window, [](WindowRecord* record) {
        return record ? std::optional<bool>(record->dialog->ended) : std::nullopt;
    });
    if (!ended) return {};  // destroyed by its own WM_INITDIALOG
    // A dialog that called EndDialog during WM_INITDIALOG is not shown. Its handle is still
    // returned, and the modal loop stops at its first check with the stored result.
    if (!*ended && (dialog.style & WS_VISIBLE)) ShowWindow(window, SW_SHOW);
    return window;
}

// The result of EndDialog, or nothing while the dialog runs; -1 once it is gone.
std::optional<INT_PTR> EndResult(HWND dialog) {
    return WithWindow(dialog, [](WindowRecord* record) -> std::optional<INT_PTR> {
        if (!record) return -1;
        if (record->dialog->ended) return record->dialog->result;
        return std::nullopt;
    });
}

}  // namespace

INT_PTR RunModalDialog(DialogProc procedure, LPARAM initParam, const DialogTemplate& dialog, HWND owner) {
    // Remembers whether this call disabled the owner; one that was already disabled, for example
    // by another modal dialog, must stay so afterwards.
    const bool disableOwner = owner && IsWindowEnabled(owner);
    if (disableOwner) EnableWindow(owner, false);
    const HWND window = CreateDialogWindow(procedure, initParam, dialog);

    INT_PTR result = -1;
    if (window) {
        std::optional<INT_PTR> ended;
        // Each check also stores the result in ended. A destroyed dialog gives -1, which stops the
        // loop just as EndDialog does.
        const std::function<bool()> stop = [&] { return (ended = EndResult(window)).has_value(); };
        while (std::optional<MSG> msg = GetMessageUnless(stop)) {
            if (msg->message == WM_QUIT) {
                // The quit message was taken from the queue here, so it is posted again with its
                // exit code; otherwise the outer loop would never see it.
                PostQuitMessage(static_cast<int>(msg->wParam));
                break;
            }
            if (!CallMsgFilter(*msg, MSGF_DIALOGBOX)) DispatchMessage(*msg);
        }
        if (ended) result = *ended;
    }
    if (disableOwner) EnableWindow(owner, true);
    DestroyWindow(window);
    return result;
}

HWND CreateModelessDialog(DialogProc procedure, LPARAM initParam, const DialogTemplate& dialog) {
    return CreateDialogWindow(procedure, initParam, dialog);
}

// Calling it again before the loop looks replaces the result. On a modeless dialog it only sets
// the record, and the window remains.
bool EndDialog(HWND dialog, INT_PTR result) {
    const bool isDialog = WithWindow(dialog, [result](WindowRecord* record) {
        if (!record || !record->dialog) return false;
        record->dialog->ended = true;
        record->dialog->result = result;
        return true;
    });
    // Wakes the modal loop when it waits for messages on its own thread.
    if (std::shared_ptr<ThreadQueue> queue = QueueOf(dialog); isDialog && queue) queue->Wake();
    return isDialog;
}

int MessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type) {
    return CurrentBackend()->MessageBox(owner, text, caption, type);
}

}  // namespace Quillmar::Win
