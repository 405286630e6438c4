#include "platform/window/Signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "platform/window/MessageLoop.h"
#include "platform/window/Messages.h"
#include "platform/window/Window.h"
#include "tests/platform/window/support/TestWindow.h"

namespace Quillmar::Win {
namespace {

constexpr int kClosed = 0;
constexpr int kSetUpFailed = 2;
constexpr int kNoClose = 3;
constexpr int kSeenBase = 100;

// Runs in a process of its own: the main thread blocks for good in a read
// nobody answers, and the signal must still reach the watcher.
[[noreturn]] void SignalWhileTheMainThreadIsBlocked(int signal) {
    alarm(30);  // last resort
    if (!WatchTerminationSignals([](int seen) { std::_Exit(kSeenBase + seen); })) std::_Exit(kSetUpFailed);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) std::_Exit(kSetUpFailed);
    kill(getpid(), signal);
    char byte;
    (void)!read(pipeEnds[0], &byte, 1);
    std::_Exit(kNoClose);
}

// Closing the main window on a signal, whether the signal comes before the
// window is registered or after.
[[noreturn]] void CloseBySignal(int signal, bool beforeMainWindowExists) {
    alarm(30);
    if (!WatchTerminationSignals([](int) { PostCloseToMainWindow(); })) std::_Exit(kSetUpFailed);
    if (beforeMainWindowExists) kill(getpid(), signal);
    const Testing::Handler quitOnClose = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message != WM_CLOSE) return std::nullopt;
        PostQuitMessage(0);
        return 0;
    };
    const HWND window = Testing::CreateTestWindow(&quitOnClose);
    SetMainWindow(window);
    if (!beforeMainWindowExists) kill(getpid(), signal);
    const bool closed = Testing::RunUntilQuit(window, std::chrono::seconds(10));
    DestroyWindow(window);
    if (GetMainWindow()) std::_Exit(kSetUpFailed);  // destruction must clear it
    std::_Exit(closed ? kClosed : kNoClose);
}

TEST(SignalsTest, TheWatcherSeesSignalsWhateverTheMainThreadDoes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int signal : {SIGINT, SIGTERM}) {
        EXPECT_EXIT(SignalWhileTheMainThreadIsBlocked(signal), ::testing::ExitedWithCode(kSeenBase + signal), "")
            << "signal " << signal;
    }
}

TEST(SignalsTest, CloseRequestsReachTheMainWindowOnceItExists) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        int signal;
        bool beforeMainWindowExists;
    } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGTERM, true}};
    for (const auto& c : cases) {
        EXPECT_EXIT(CloseBySignal(c.signal, c.beforeMainWindowExists), ::testing::ExitedWithCode(kClosed), "")
            << "signal " << c.signal << (c.beforeMainWindowExists ? " before" : " after");
    }
}

}  // namespace
}  // namespace Quillmar::Win
