/*
 * Runs modal and modeless dialogs built from one small template and checks how they start, filter
 * messages and end. Most dialog procedures post themselves a message during WM_INITDIALOG, so that
 * the next step happens inside the running loop. Procedures and hooks are plain functions without
 * a context argument, so they leave what they saw in globals, which the tests read after the loop
 * has returned.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/window/Dialog.h"
#include "platform/window/Hooks.h"
#include "platform/window/MessageLoop.h"
#include "platform/window/Window.h"
#include "tests/platform/window/support/TestWindow.h"

namespace Quillmar::Win {
namespace {

constexpr UINT kStep = WM_APP + 1;

DialogTemplate MainTemplate() {
    // The controls name this class, so it has to exist before a dialog is created from the
    // template.
    Testing::RegisterTestWindowClass();
    DialogTemplate dialog;
    dialog.title = "Quillmar";
    dialog.bounds = {0, 0, 550, 400};
    dialog.controls = {{Testing::kTestWindowClass, IDOK, "Cancel", WS_CHILD | WS_VISIBLE, {}},
                       {Testing::kTestWindowClass, 1007, "", WS_CHILD | WS_VISIBLE, {}}};
    return dialog;
}

// What a dialog saw; tests look at it after the dialog has ended.
struct Observed {
    HWND dialog;
    LPARAM initParam = 0;
    std::string okText;
    bool ownerEnabledWhileRunning = true;
    bool visibleWhileRunning = false;
};
Observed observed;
HWND currentOwner;

// Visibility and the owner's state are read in kStep rather than in WM_INITDIALOG, because the
// modal loop is certainly running by then. EndDialog follows the readings, as it ends that state.
INT_PTR RecordingDialog(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        observed.dialog = dialog;
        observed.initParam = lParam;
        observed.okText = GetDlgItemText(dialog, IDOK);
        PostMessage(dialog, kStep, 0, 0);
        return 1;
    case kStep:
        observed.ownerEnabledWhileRunning = IsWindowEnabled(currentOwner);
        observed.visibleWhileRunning = IsWindowVisible(dialog);
        EndDialog(dialog, 42);
        return 1;
    }
    return 0;
}

TEST(DialogTest, ModalLoopRunsUntilEndDialogAndReturnsItsResult) {
    observed = {};
    currentOwner = Testing::CreateTestWindow(nullptr);
    EXPECT_EQ(RunModalDialog(RecordingDialog, 0x1234, MainTemplate(), currentOwner), 42);

    EXPECT_EQ(observed.initParam, 0x1234);
    EXPECT_EQ(observed.okText, "Cancel") << "controls exist at WM_INITDIALOG";
    EXPECT_TRUE(observed.visibleWhileRunning);
    EXPECT_FALSE(observed.ownerEnabledWhileRunning);
    // The owner was disabled only for the length of the loop and must accept input again.
    EXPECT_TRUE(IsWindowEnabled(currentOwner));
    EXPECT_FALSE(IsWindow(observed.dialog)) << "the dialog is destroyed when its loop ends";
    DestroyWindow(currentOwner);
}

// The ways a modal dialog can end, chosen by the init parameter.
enum class Ending { InInitDialog, CloseMeansCancel, FromAnotherThread, Quit, Destroyed };
std::thread endingThread;

INT_PTR EndingDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        switch (static_cast<Ending>(lParam)) {
        case Ending::InInitDialog: EndDialog(dialog, 7); break;
        // The close request comes back as WM_COMMAND with IDCANCEL, which is answered further
        // down; the procedure does not handle WM_CLOSE itself.
        case Ending::CloseMeansCancel: PostMessage(dialog, WM_CLOSE, 0, 0); break;
        case Ending::FromAnotherThread: endingThread = std::thread([dialog] { EndDialog(dialog, 9); }); break;
        case Ending::Quit: PostQuitMessage(5); break;
        case Ending::Destroyed: PostMessage(dialog, kStep, 0, 0); break;
        }
        return 1;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) return EndDialog(dialog, IDCANCEL);
    if (message == kStep) return DestroyWindow(dialog);
    return 0;
}

// Each row starts a dialog that ends in its own way. A result given to EndDialog comes back as it
// is, even when given before the loop starts or from another thread; a quit or a destroyed window
// leaves no result and gives -1.
TEST(DialogTest, ModalLoopEndings) {
    const struct {
        Ending ending;
        INT_PTR result;
    } cases[] = {{Ending::InInitDialog, 7},
                 {Ending::CloseMeansCancel, IDCANCEL},
                 {Ending::FromAnotherThread, 9},
                 {Ending::Quit, -1},
                 {Ending::Destroyed, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(RunModalDialog(EndingDialog, static_cast<LPARAM>(c.ending), MainTemplate()), c.result)
            << static_cast<int>(c.ending);
        // Assigning to or destroying a std::thread that is still joinable ends the program, so the
        // thread is joined before the next case.
        if (endingThread.joinable()) endingThread.join();
    }
    MSG msg;
    ASSERT_TRUE(PeekMessage(msg, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT) << "the quit that ended a dialog is kept for the outer loop";
    EXPECT_EQ(msg.wParam, 5u);
}

// One bad control fails the whole dialog. The record is cleared first so that a handle from an
// earlier test cannot pass for this one's.
TEST(DialogTest, DialogWithAnUnknownControlClassIsNotCreated) {
    observed = {};
    DialogTemplate dialog = MainTemplate();
    dialog.controls.push_back({"NoSuchControlClass", 1000, "", WS_CHILD, {}});
    EXPECT_EQ(RunModalDialog(RecordingDialog, 0, dialog), -1);
    EXPECT_FALSE(observed.dialog) << "the dialog procedure never ran";
}

constexpr UINT kSwallowed = WM_APP + 7;
// Starts at a value that is not a dialog box code, so a filter that never ran fails the test.
int filterCode = -1;
bool swallowedReachedDialog = false;
HHOOK filterHook;

LRESULT SwallowingFilter(int code, WPARAM wParam, LPARAM lParam) {
    const MSG* msg = reinterpret_cast<const MSG*>(lParam);
    if (msg->message == kSwallowed) {
        filterCode = code;
        // Nonzero means the message is dealt with and the loop must not dispatch it; other
        // messages go on to the next hook.
        return 1;
    }
    return CallNextHookEx(filterHook, code, wParam, lParam);
}

INT_PTR FilteredDialog(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        // Posted messages keep their order, so by the time kStep ends the dialog the swallowed
        // message has already been through the filter.
        PostMessage(dialog, kSwallowed, 0, 0);
        PostMessage(dialog, kStep, 0, 0);
        return 1;
    }
    if (message == kSwallowed) swallowedReachedDialog = true;
    if (message == kStep) EndDialog(dialog, 1);
    return 0;
}

TEST(DialogTest, MessageFilterHookSeesTheModalLoopAndCanSwallow) {
    filterHook = SetWindowsHookEx(WH_MSGFILTER, SwallowingFilter);
    ASSERT_TRUE(filterHook);
    EXPECT_EQ(RunModalDialog(FilteredDialog, 0, MainTemplate()), 1);
    EXPECT_TRUE(UnhookWindowsHookEx(filterHook));
    EXPECT_EQ(filterCode, MSGF_DIALOGBOX);
    EXPECT_FALSE(swallowedReachedDialog);
}

constexpr UINT kAnswered = WM_APP + 9;
LRESULT answerSeenBySubclass = 0;

// Passes each message on to the procedure it replaced and notes the answer, so the test sees what
// a sender would get.
LRESULT DialogSubclass(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto previous = reinterpret_cast<WindowProc>(GetProp(dialog, "previous"));
    const LRESULT answer = CallWindowProc(previous, dialog, message, wParam, lParam);
    if (message == kAnswered) answerSeenBySubclass = answer;
    return answer;
}

INT_PTR SubclassedDialog(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        // SubclassWindow returns the replaced procedure, and DialogSubclass fetches it from this
        // property, so it has to be stored before the next message arrives.
        SetProp(dialog, "previous", reinterpret_cast<LONG_PTR>(SubclassWindow(dialog, DialogSubclass)));
        PostMessage(dialog, kAnswered, 0, 0);
        return 1;
    }
    if (message == kAnswered) {
        // A dialog procedure's return value only says that the message was handled. The answer for
        // the sender goes into this slot, hence the test expects 77 and not 1.
        SetWindowLongPtr(dialog, DWLP_MSGRESULT, 77);
        EndDialog(dialog, 3);
        return 1;
    }
    return 0;
}

TEST(DialogTest, SubclassedDialogStillReachesItsDialogProcedure) {
    EXPECT_EQ(RunModalDialog(SubclassedDialog, 0, MainTemplate()), 3);
    EXPECT_EQ(answerSeenBySubclass, 77) << "the window answers with DWLP_MSGRESULT";
}

INT_PTR QuitOnCancel(HWND, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        PostQuitMessage(0);
        return 1;
    }
    return 0;
}

// A modeless dialog has no loop of its own, so the test's loop serves it. Closing it arrives as
// IDCANCEL, and the procedure merely posts the quit, which is why the window still exists and must
// be destroyed at the end.
TEST(DialogTest, ModelessDialogRunsInTheThreadLoop) {
    const HWND dialog = CreateModelessDialog(QuitOnCancel, 0, MainTemplate());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(GetClassName(dialog), kDialogClassName);
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_TRUE(GetDlgItem(dialog, 1007));
    EXPECT_FALSE(EndDialog(GetDlgItem(dialog, 1007), 0)) << "not a dialog";
    PostMessage(dialog, WM_CLOSE, 0, 0);
    EXPECT_TRUE(Testing::RunUntilQuit(dialog));
    EXPECT_TRUE(DestroyWindow(dialog));
}

}  // namespace
}  // namespace Quillmar::Win
