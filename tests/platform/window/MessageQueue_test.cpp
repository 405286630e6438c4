/*
 * Exercises message queues, cross-thread sends and timers with real threads. Windows come from
 * CreateTestWindow, and their handlers record what arrives and call PostQuitMessage once enough
 * has been seen, which ends RunUntilQuit. Posted messages wait in the queue of the window's
 * thread, while a send blocks its caller until that thread has answered. WindowThread supplies a
 * second pumping thread where a test needs one. Handlers are passed by pointer, so each is
 * declared before its window and outlives it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "platform/window/MessageLoop.h"
#include "platform/window/Messages.h"
#include "platform/window/Window.h"
#include "tests/platform/window/support/TestWindow.h"

namespace Quillmar::Win {
namespace {

using Testing::CreateTestWindow;
using Testing::Handler;
using Testing::RunUntilQuit;

constexpr UINT kNumbered = WM_APP + 1;
constexpr UINT kAsk = WM_APP + 2;
constexpr UINT kQuit = WM_APP + 3;

// A window on its own thread, pumping until it receives kQuit.
class WindowThread {
public:
    // Returns only once the new thread has created its window, so Window() is valid straight after
    // construction. The handler is kept as a pointer and must outlive this object; null leaves
    // everything except kQuit to the default procedure.
    explicit WindowThread(const Handler* handler) {
        thread_ = std::jthread([this, handler] {
            // Lives on the thread's own stack and is still there when DestroyWindow sends its last
            // messages.
            const Handler quitting = [handler](HWND w, UINT m, WPARAM wp, LPARAM lp) -> std::optional<LRESULT> {
                if (m == kQuit) {
                    PostQuitMessage(0);
                    return 0;
                }
                return handler ? (*handler)(w, m, wp, lp) : std::nullopt;
            };
            const HWND window = CreateTestWindow(&quitting);
            created_.set_value(window);
            RunUntilQuit(window);
            DestroyWindow(window);
        });
        window_ = created_.get_future().get();
    }
    // Only asks the thread to stop. The join follows when thread_ is destroyed, after the loop has
    // ended and the thread has destroyed its own window.
    ~WindowThread() { PostMessage(window_, kQuit, 0, 0); }

    HWND Window() const { return window_; }

private:
    std::promise<HWND> created_;
    HWND window_;
    // Declared last so that it is destroyed, and thereby joined, first, while created_ and window_
    // still exist.
    std::jthread thread_;
};

TEST(MessageQueueTest, PostsFromManyThreadsArriveOnTheWindowThreadInOrderPerSender) {
    constexpr int kSenders = 8;
    constexpr int kPerSender = 1000;
    const std::thread::id windowThread = std::this_thread::get_id();
    // The next sequence number due from each sender. Senders may interleave freely; only the order
    // within one sender is checked.
    std::vector<LPARAM> expected(kSenders, 0);
    int received = 0;
    int outOfOrder = 0;
    int onOtherThreads = 0;
    const Handler handler = [&](HWND, UINT message, WPARAM sender, LPARAM sequence) -> std::optional<LRESULT> {
        if (message != kNumbered) return std::nullopt;
        if (std::this_thread::get_id() != windowThread) ++onOtherThreads;
        if (sequence != expected[sender]) ++outOfOrder;
        // Picks up again from what arrived, so one gap counts once: after 0, 1, 3 the 3 is out of
        // order, and 4 is then expected.
        expected[sender] = sequence + 1;
        if (++received == kSenders * kPerSender) PostQuitMessage(0);
        return 0;
    };
    const HWND window = CreateTestWindow(&handler);
    {
        std::vector<std::jthread> senders;
        for (int sender = 0; sender < kSenders; ++sender) {
            senders.emplace_back([window, sender] {
                for (int sequence = 0; sequence < kPerSender; ++sequence) {
                    EXPECT_TRUE(PostMessage(window, kNumbered, sender, sequence));
                }
            });
        }
        // The quit is posted at message 8 * 1000 = 8000. Leaving this block joins the senders
        // before the counts are checked and the window is destroyed.
        EXPECT_TRUE(RunUntilQuit(window));
    }
    EXPECT_EQ(received, kSenders * kPerSender);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(onOtherThreads, 0);
    DestroyWindow(window);
}

TEST(MessageQueueTest, SendFromAnotherThreadRunsOnTheWindowThreadAndReturnsItsResult) {
    const std::thread::id windowThread = std::this_thread::get_id();
    std::atomic<bool> ranOnWindowThread{false};
    const Handler handler = [&](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (message == kQuit) PostQuitMessage(0);
        if (message != kAsk) return std::nullopt;
        ranOnWindowThread = std::this_thread::get_id() == windowThread;
        return static_cast<LRESULT>(wParam * 3);
    };
    const HWND window = CreateTestWindow(&handler);
    LRESULT result = 0;
    std::jthread sender([&] {
        // Blocks until the handler has returned 14 * 3 = 42, so kQuit cannot overtake the question
        // and end the loop before it is answered.
        result = SendMessage(window, kAsk, 14, 0);
        PostMessage(window, kQuit, 0, 0);
    });
    EXPECT_TRUE(RunUntilQuit(window));
    // result is a plain variable written by the sender, so it may be read only after the join.
    sender.join();
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(ranOnWindowThread);
    DestroyWindow(window);
}

TEST(MessageQueueTest, ThreadsSendingToEachOtherDoNotLockUp) {
    // The main thread sends to the other thread's window, whose procedure sends
    // back to a window of the main thread while the main thread waits.
    const Handler mainHandler = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == kAsk) return 5;
        return std::nullopt;
    };
    const HWND mainWindow = CreateTestWindow(&mainHandler);
    const Handler otherHandler = [mainWindow](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == kAsk) return SendMessage(mainWindow, kAsk, 0, 0) + 1;
        return std::nullopt;
    };
    WindowThread other(&otherHandler);
    // 5 from the main window plus 1 makes 6. No loop runs on this thread, so SendMessage itself
    // has to serve the incoming send while it waits; otherwise both threads would wait for each
    // other.
    EXPECT_EQ(SendMessage(other.Window(), kAsk, 0, 0), 6);
    DestroyWindow(mainWindow);
}

TEST(MessageQueueTest, SendToAWindowWhoseThreadEndsAnswersZero) {
    std::promise<HWND> created;
    std::jthread owner([&created] {
        const HWND window = CreateTestWindow(nullptr);
        created.set_value(window);
        // Ends without reading its messages; its windows go with it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    const HWND window = created.get_future().get();
    // The owner never pumps, so nobody handles this message. The send must be released with 0 when
    // the thread ends, not wait for good.
    EXPECT_EQ(SendMessage(window, kAsk, 0, 0), 0);
    owner.join();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(PostMessage(window, kAsk, 0, 0));
}

TEST(MessageQueueTest, StaleAndZeroHandlesAreRefused) {
    std::vector<std::pair<HWND, UINT>> seen;
    const Handler recorder = [&](HWND window, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        // Messages from creation and destruction lie below WM_APP and are left out, so an entry
        // could only come from the test's own messages.
        if (message >= WM_APP) seen.emplace_back(window, message);
        return std::nullopt;
    };
    const HWND first = CreateTestWindow(&recorder);
    ASSERT_TRUE(PostMessage(first, kNumbered, 0, 0));
    ASSERT_TRUE(DestroyWindow(first));
    const HWND second = CreateTestWindow(&recorder);  // takes over the freed slot
    ASSERT_TRUE(second);
    // The handles differ although the slot is the same, which is what keeps calls on the old
    // handle away from the new window.
    EXPECT_NE(first, second);

    // A handle that was once valid and one that never was must be refused alike by each of these
    // calls.
    for (const HWND refused : {first, HWND{}}) {
        EXPECT_FALSE(IsWindow(refused));
        EXPECT_FALSE(PostMessage(refused, kNumbered, 0, 0));
        EXPECT_EQ(SendMessage(refused, kAsk, 0, 0), 0);
        EXPECT_FALSE(SetWindowText(refused, "text"));
        EXPECT_EQ(GetWindowText(refused), "");
        EXPECT_FALSE(ShowWindow(refused, SW_SHOW));
        EXPECT_FALSE(DestroyWindow(refused));
        EXPECT_EQ(SetTimer(refused, 1, 10), 0u);
    }

    // The message posted before the destruction never reaches the new window.
    MSG msg;
    while (PeekMessage(msg, PM_REMOVE)) DispatchMessage(msg);
    EXPECT_TRUE(seen.empty());
    DestroyWindow(second);
}

TEST(MessageQueueTest, QuitComesAfterThePostedMessagesWithItsExitCode) {
    std::vector<WPARAM> order;
    const Handler handler = [&](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (message == kNumbered) order.push_back(wParam);
        return std::nullopt;
    };
    const HWND window = CreateTestWindow(&handler);
    PostMessage(window, kNumbered, 1, 0);
    PostQuitMessage(17);
    PostMessage(window, kNumbered, 2, 0);

    MSG peeked;
    // PM_NOREMOVE shows message 1 but leaves it queued, so the loop below still delivers it.
    ASSERT_TRUE(PeekMessage(peeked, PM_NOREMOVE));
    EXPECT_EQ(peeked.wParam, 1u);
    // Message 2 was posted after PostQuitMessage and is still delivered. The quit is held back
    // until the queue is empty, and its exit code becomes the result.
    EXPECT_EQ(RunMessageLoop(), 17);
    EXPECT_EQ(order, (std::vector<WPARAM>{1, 2}));
    // The loop has used up the quit; a leftover one would end the next loop on this thread at
    // once.
    EXPECT_FALSE(PeekMessage(peeked, PM_REMOVE));
    DestroyWindow(window);
}

TEST(TimerTest, FiresRepeatedlyAndStopsAfterKillTimer) {
    constexpr UINT_PTR kTicking = 1;
    constexpr UINT_PTR kQuietPeriod = 2;
    int ticks = 0;
    HWND window;
    // Captures window by reference because the handle is known only after creation. Messages that
    // arrive before then return at the WM_TIMER check and do not touch it.
    const Handler handler = [&](HWND, UINT message, WPARAM id, LPARAM) -> std::optional<LRESULT> {
        if (message != WM_TIMER) return std::nullopt;
        if (id == kTicking && ++ticks == 3) {
            EXPECT_TRUE(KillTimer(window, kTicking));
            // Keeps the loop running for about ten more periods of the killed timer. A stray tick
            // would raise ticks to 4 and fail the check at the end.
            SetTimer(window, kQuietPeriod, 100);
        } else if (id == kQuietPeriod) {
            KillTimer(window, kQuietPeriod);
            PostQuitMessage(0);
        }
        return 0;
    };
    window = CreateTestWindow(&handler);
    EXPECT_EQ(SetTimer(window, kTicking, 10), kTicking);
    EXPECT_TRUE(RunUntilQuit(window));
    EXPECT_EQ(ticks, 3);
    // The handler has already removed this timer, so there is nothing left to kill.
    EXPECT_FALSE(KillTimer(window, kTicking));
    DestroyWindow(window);
}

TEST(TimerTest, TimersEndWithTheirWindowAndBelongToItsThread) {
    const HWND window = CreateTestWindow(nullptr);
    ASSERT_EQ(SetTimer(window, 1, 10), 1u);
    DestroyWindow(window);
    // Three periods of the 10 ms timer, so it would be due by now had it survived its window.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    MSG msg;
    EXPECT_FALSE(PeekMessage(msg, PM_REMOVE));

    WindowThread other(nullptr);
    // The window belongs to the other thread, so this thread can neither set nor kill a timer on
    // it.
    EXPECT_EQ(SetTimer(other.Window(), 1, 10), 0u);
    EXPECT_FALSE(KillTimer(other.Window(), 1));
}

}  // namespace
}  // namespace Quillmar::Win
