/*
 * Covers the life of a window on a single thread: creation from a class, the parent and child
 * tree, text, visibility, enabled state, subclassing, stored values and destruction. Most calls
 * reach the window's procedure as messages, so the tests put a handler or a procedure of their own
 * in that path and watch or change what passes. Windows stay registered until DestroyWindow, so
 * tests end by destroying what they created; children go with their parent. The last two tests
 * look at the backend, which holds its own record of top-level windows.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/window/Backend.h"
#include "platform/window/HeadlessBackend.h"
#include "platform/window/MessageLoop.h"
#include "platform/window/Messages.h"
#include "platform/window/Window.h"
#include "platform/window/WindowClass.h"
#include "tests/platform/window/support/TestWindow.h"

namespace Quillmar::Win {
namespace {

using Testing::CreateTestWindow;
using Testing::Handler;

TEST(WindowTest, ChildrenAreFoundByIdAndKeepTheirTexts) {
    const HWND dialog = CreateTestWindow(nullptr);
    const HWND status = CreateTestWindow(nullptr, dialog, 1007);
    const HWND progress = CreateTestWindow(nullptr, dialog, 1017);

    EXPECT_EQ(GetDlgItem(dialog, 1007), status);
    EXPECT_EQ(GetDlgItem(dialog, 1017), progress);
    // 1016 lies between the two ids in use; a lookup must match exactly and give a null handle
    // otherwise.
    EXPECT_FALSE(GetDlgItem(dialog, 1016));
    EXPECT_EQ(GetParent(status), dialog);
    EXPECT_EQ(GetDlgCtrlID(progress), 1017);
    EXPECT_EQ(GetClassName(status), Testing::kTestWindowClass);

    // Text with characters of two and three UTF-8 bytes must come back byte for byte.
    const std::string text = "Téléchargement 42 % — 日本語";
    EXPECT_TRUE(SetDlgItemText(dialog, 1007, text));
    EXPECT_EQ(GetDlgItemText(dialog, 1007), text);
    // Setting an empty text is a success that clears the old one, not a failure.
    EXPECT_TRUE(SetDlgItemText(dialog, 1007, ""));
    EXPECT_EQ(GetWindowText(status), "");
    EXPECT_FALSE(SetDlgItemText(dialog, 1016, "nobody"));
    DestroyWindow(dialog);
}

TEST(WindowTest, DestructionReachesParentThenChildrenAndFreesAllHandles) {
    std::vector<std::string> log;
    HWND parent;
    const Handler logging = [&](HWND window, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        const std::string who = window == parent ? "parent" : "child";
        if (message == WM_DESTROY) log.push_back(who + " destroy");
        if (message == WM_NCDESTROY) log.push_back(who + " ncdestroy");
        return std::nullopt;
    };
    parent = CreateTestWindow(&logging);
    const HWND child = CreateTestWindow(&logging, parent, 5);
    ASSERT_TRUE(DestroyWindow(parent));
    // WM_DESTROY runs from the parent down, while the parent's WM_NCDESTROY waits until the child
    // is finished. The parent is therefore the last to hear anything.
    EXPECT_EQ(log,
              (std::vector<std::string>{"parent destroy", "child destroy", "child ncdestroy", "parent ncdestroy"}));
    EXPECT_FALSE(IsWindow(child));
}

TEST(WindowTest, VisibilityNeedsEveryAncestorAndCanBeVetoed) {
    bool quietStart = false;
    const Handler vetoing = [&](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
        if (message != WM_WINDOWPOSCHANGING || !quietStart) return std::nullopt;
        // lParam points to the caller's own WINDOWPOS, so clearing the flag here is what calls off
        // the showing. The answer 1 keeps the message from DefWindowProc.
        reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~SWP_SHOWWINDOW;
        return 1;
    };
    const HWND top = CreateTestWindow(&vetoing);
    const HWND child = CreateTestWindow(nullptr, top, 1);  // created with WS_VISIBLE
    EXPECT_FALSE(IsWindowVisible(child)) << "its parent is hidden";

    quietStart = true;
    EXPECT_FALSE(ShowWindow(top, SW_SHOW));
    // ShowWindow returns the earlier visibility, which is false whether or not the window gets
    // shown, so the veto has to be checked separately.
    EXPECT_FALSE(IsWindowVisible(top)) << "the procedure refused to be shown";

    quietStart = false;
    EXPECT_FALSE(ShowWindow(top, SW_SHOWNORMAL));
    EXPECT_TRUE(IsWindowVisible(top));
    // The child kept its own WS_VISIBLE all along and appears as soon as its parent does, without
    // a call of its own.
    EXPECT_TRUE(IsWindowVisible(child));
    EXPECT_TRUE(ShowWindow(child, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(child));
    EXPECT_TRUE(IsWindowVisible(top));
    DestroyWindow(top);
}

TEST(WindowTest, EnableWindowReportsThePreviousState) {
    const HWND window = CreateTestWindow(nullptr);
    EXPECT_TRUE(IsWindowEnabled(window));
    // The result tells whether the window was disabled before the call: false for the first, then
    // true twice, even when the state does not change.
    EXPECT_FALSE(EnableWindow(window, false));
    EXPECT_FALSE(IsWindowEnabled(window));
    EXPECT_TRUE(EnableWindow(window, false));
    EXPECT_TRUE(EnableWindow(window, true));
    EXPECT_TRUE(IsWindowEnabled(window));
    DestroyWindow(window);
}

// Answers one message itself, counts text changes and passes the rest on. A plain function has no
// state of its own, so the count and the previous procedure are kept as properties of the window.
LRESULT CountingSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP + 1) return 11;
    // An absent property reads as 0, so the first WM_SETTEXT stores 1.
    if (message == WM_SETTEXT) SetProp(window, "texts seen", GetProp(window, "texts seen") + 1);
    const auto previous = reinterpret_cast<WindowProc>(GetProp(window, "previous"));
    return CallWindowProc(previous, window, message, wParam, lParam);
}

TEST(WindowTest, SubclassingChainsToThePreviousProcedure) {
    const Handler original = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_APP + 1) return 1;
        if (message == WM_APP + 2) return 22;
        return std::nullopt;
    };
    const HWND window = CreateTestWindow(&original);
    const WindowProc previous = SubclassWindow(window, CountingSubclass);
    ASSERT_NE(previous, nullptr);
    // Has to be stored before the first message that the subclass passes on, since
    // CountingSubclass looks its successor up here.
    SetProp(window, "previous", reinterpret_cast<LONG_PTR>(previous));

    EXPECT_EQ(SendMessage(window, WM_APP + 1, 0, 0), 11) << "handled by the subclass";
    EXPECT_EQ(SendMessage(window, WM_APP + 2, 0, 0), 22) << "passed to the original";
    EXPECT_TRUE(SetWindowText(window, "through both"));
    EXPECT_EQ(GetWindowText(window), "through both") << "stored by the default procedure";
    EXPECT_EQ(GetProp(window, "texts seen"), 1);

    // Returns the procedure being replaced, so putting the old one back yields the subclass.
    EXPECT_EQ(SubclassWindow(window, previous), CountingSubclass);
    EXPECT_EQ(SendMessage(window, WM_APP + 1, 0, 0), 1);
    EXPECT_EQ(SubclassWindow(window, nullptr), nullptr) << "a window always keeps a procedure";
    // Still 22, so the refused null left the original procedure in place.
    EXPECT_EQ(SendMessage(window, WM_APP + 2, 0, 0), 22);
    DestroyWindow(window);
}

TEST(WindowTest, WindowLongsAndProperties) {
    RegisterWindowClass("PlainWindow", DefWindowProc);  // leaves the user data to the test
    CreateWindowParams params;
    params.className = "PlainWindow";
    const HWND window = CreateWindow(params);
    ASSERT_TRUE(window);
    const struct {
        int index;
        LONG_PTR value;
    } slots[] = {{GWLP_ID, 1085}, {GWL_STYLE, WS_POPUP | WS_DISABLED}, {GWLP_USERDATA, 0x1234}};
    for (const auto& slot : slots) {
        SetWindowLongPtr(window, slot.index, slot.value);
        // Reads each slot back straight after writing it, before the next write.
        EXPECT_EQ(GetWindowLongPtr(window, slot.index), slot.value) << slot.index;
    }
    // WS_DISABLED was set through GWL_STYLE alone, without a call to EnableWindow.
    EXPECT_FALSE(IsWindowEnabled(window)) << "the style carries the state";
    EXPECT_EQ(SetWindowLongPtr(window, DWLP_USER, 5), 0) << "dialog slots only on dialogs";
    // The 0 returned by the write could also be an old value; reading 0 and not 5 shows that
    // nothing was stored.
    EXPECT_EQ(GetWindowLongPtr(window, DWLP_USER), 0);

    EXPECT_TRUE(SetProp(window, "_Hyperlink_From_Static_", 1));
    EXPECT_EQ(GetProp(window, "_Hyperlink_From_Static_"), 1);
    EXPECT_EQ(GetProp(window, "absent"), 0);
    // Removal hands back the stored value, and a second removal finds nothing and gives 0.
    EXPECT_EQ(RemoveProp(window, "_Hyperlink_From_Static_"), 1);
    EXPECT_EQ(RemoveProp(window, "_Hyperlink_From_Static_"), 0);
    DestroyWindow(window);
}

// Answering WM_CREATE with -1 makes CreateWindow give up and return a null handle.
LRESULT RefusingCreation(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return message == WM_CREATE ? -1 : DefWindowProc(window, message, wParam, lParam);
}

TEST(WindowTest, ClassesDecideWhatCanBeCreated) {
    ASSERT_TRUE(RegisterWindowClass("RefusingCreation", RefusingCreation));
    EXPECT_FALSE(RegisterWindowClass("REFUSINGcreation", RefusingCreation)) << "names ignore case";
    EXPECT_FALSE(RegisterWindowClass("", RefusingCreation));
    EXPECT_FALSE(RegisterWindowClass("NoProcedure", nullptr));

    // The first name does match a class despite its case and fails in WM_CREATE; the second fails
    // because no such class exists.
    for (const char* className : {"refusingcreation", "NeverRegistered"}) {
        CreateWindowParams params;
        params.className = className;
        EXPECT_FALSE(CreateWindow(params)) << className;
    }
}

TEST(WindowTest, DefaultProcedureDestroysOnClose) {
    const HWND window = CreateTestWindow(nullptr);
    SendMessage(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
}

TEST(WindowTest, HeadlessBackendMirrorsTopLevelWindowsOnly) {
    const auto headless = std::dynamic_pointer_cast<HeadlessBackend>(CurrentBackend());
    // The checks below read the headless backend's records, so the test stops here if another
    // backend is current.
    ASSERT_TRUE(headless);
    const HWND top = CreateTestWindow(nullptr);
    const HWND child = CreateTestWindow(nullptr, top, 1);
    SetWindowText(top, "Quillmar");
    ShowWindow(top, SW_SHOW);

    // Taken after the title and the visibility were changed, so it shows that both were passed on
    // to the backend.
    const std::optional<HeadlessBackend::TopLevel> mirrored = headless->Find(top);
    ASSERT_TRUE(mirrored);
    EXPECT_EQ(mirrored->title, "Quillmar");
    EXPECT_TRUE(mirrored->visible);
    EXPECT_FALSE(headless->Find(child));
    DestroyWindow(top);
    EXPECT_FALSE(headless->Find(top));
}

TEST(HeadlessBackendTest, MessageBoxIsWrittenOutAndAnsweredAtOnce) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* output = open_memstream(&buffer, &size);
    ASSERT_NE(output, nullptr);
    {
        // The inner scope ends the backend before the stream it writes to is closed.
        HeadlessBackend backend(output);
        EXPECT_EQ(backend.MessageBox({}, "The folder cannot be used.", "Error", MB_SYSTEMMODAL | MB_ICONERROR), IDOK);
    }
    // open_memstream guarantees buffer and size only after a flush or close, so this comes before
    // the comparison. The buffer belongs to the caller and is freed at the end.
    std::fclose(output);
    EXPECT_EQ(std::string(buffer, size), "Error: The folder cannot be used.\n");
    std::free(buffer);
}

}  // namespace
}  // namespace Quillmar::Win
