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

// Runs in a process of its own: start-up blocks the signals, a main window
// runs its loop, and the process-directed signal must come back as WM_CLOSE.
[[noreturn]] void CloseBySignal(int signal, bool beforeMainWindowExists) {
  alarm(30);  // last resort if the loop hangs
  if (!BlockTerminationSignals()) std::_Exit(kSetUpFailed);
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

TEST(SignalsTest, TerminationSignalsBecomeWmCloseForTheMainWindow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    int signal;
    bool beforeMainWindowExists;
  } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGTERM, true}};
  for (const auto& c : cases) {
    EXPECT_EXIT(CloseBySignal(c.signal, c.beforeMainWindowExists),
                ::testing::ExitedWithCode(kClosed), "")
        << "signal " << c.signal << (c.beforeMainWindowExists ? " before" : " after");
  }
}

}  // namespace
}  // namespace Quillmar::Win
