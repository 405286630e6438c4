#pragma once
// Dialogs: a top-level window of class "#32770" with controls made from a
// template, driven by a dialog procedure. The dialog procedure answers
// nonzero for a message it handled; the window's answer is then the value it
// stored in DWLP_MSGRESULT (WM_INITDIALOG and WM_CTLCOLOR*: the answer
// itself). Unhandled messages get the default: WM_CLOSE posts WM_COMMAND
// IDCANCEL, everything else goes to DefWindowProc. The dialog window can be
// subclassed like any other window.

#include <string>
#include <string_view>
#include <vector>

#include "platform/window/Messages.h"
#include "platform/window/Types.h"

namespace Quillmar::Win {

inline constexpr std::string_view kDialogClassName = "#32770";

struct ControlTemplate {
    std::string className;
    int id = 0;
    std::string text;
    UINT style = WS_CHILD | WS_VISIBLE;
    Rect bounds;
};

struct DialogTemplate {
    std::string title;
    Rect bounds;
    UINT style = WS_POPUP | WS_VISIBLE;  // WS_VISIBLE: shown after WM_INITDIALOG
    std::vector<ControlTemplate> controls;
};

// Creates the dialog and its controls, sends WM_INITDIALOG (lParam =
// initParam), and reads and dispatches messages until EndDialog; then
// destroys the dialog and returns EndDialog's result. The owner is disabled
// meanwhile. Returns -1 when the dialog cannot be created (for instance a
// control of an unregistered class) and when the loop ends without
// EndDialog (the dialog was destroyed, or WM_QUIT came, which is posted again
// for the outer loop). Every message of the loop first passes CallMsgFilter
// with MSGF_DIALOGBOX.
INT_PTR RunModalDialog(DialogProc procedure, LPARAM initParam, const DialogTemplate& dialog = {}, HWND owner = {});

// The same dialog without a loop of its own; DestroyWindow ends it.
HWND CreateModelessDialog(DialogProc procedure, LPARAM initParam, const DialogTemplate& dialog = {});

// Ends a modal dialog's loop with the result. False for a window that is not
// a dialog.
bool EndDialog(HWND dialog, INT_PTR result);

// A message box on the current back end; returns the id of the button that
// ended it (headless: IDOK at once).
int MessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type);

}  // namespace Quillmar::Win
