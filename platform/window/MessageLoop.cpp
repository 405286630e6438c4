/*
 * Reads the calling thread's queue and carries messages to window procedures. A post is queued and
 * returns at once; a send runs the procedure directly on the owning thread, or queues a
 * SentMessage and waits for its completion. Reading goes through NextMessage, which looks at the
 * sources in a fixed order and sleeps in poll() between passes. Sent messages are delivered inside
 * that loop and inside a waiting send, so a window procedure can run during either.
 */
#include "platform/window/MessageLoop.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <optional>
#include <utility>

#include "platform/window/Backend.h"
#include "platform/window/Dispatch.h"
#include "platform/window/Hooks.h"
#include "platform/window/Messages.h"
#include "platform/window/ThreadQueue.h"
#include "platform/window/Window.h"
#include "platform/window/WindowTable.h"

namespace Quillmar::Win {
namespace {

using Clock = TimerList::Clock;

// Hands out just the procedure pointer, so callers invoke it after WithWindow has returned. Null
// means that the window is gone or belongs to another thread.
WindowProc ProcedureOnThisThread(HWND window) {
    return WithWindow(window, [](WindowRecord* record) -> WindowProc {
        return record && record->OwnedByCurrentThread() ? record->procedure : nullptr;
    });
}

void ProcessSent(const std::shared_ptr<SentMessage>& message) {
    // A task takes the place of the message. The flag is false because what arrives through the
    // queue was sent by another thread.
    message->Complete(message->task ? message->task() : DeliverSent(message->msg, false));
}

void ProcessAllSent(ThreadQueue& queue) {
    while (std::shared_ptr<SentMessage> message = queue.TakeSent()) ProcessSent(message);
}

// Hands the message to another thread's queue and waits for its answer,
// delivering what is sent to this thread meanwhile (so two threads sending
// to each other do not lock up).
LRESULT SendAcrossThreads(ThreadQueue& target, std::shared_ptr<SentMessage> message) {
    // Must be set before Send: the target may complete the message as soon as it is queued, and
    // Complete wakes the queue named here.
    message->replyTo = CurrentThreadQueueShared();
    ThreadQueue& own = *message->replyTo;
    if (!target.Send(message)) return 0;
    while (!message->done.load(std::memory_order_acquire)) {
        if (std::shared_ptr<SentMessage> incoming = own.TakeSent()) {
            ProcessSent(incoming);
            continue;
        }
        pollfd wake{own.WakeFd(), POLLIN, 0};
        // An answer that arrives after this check still ends the poll, because `done` is stored
        // before the wake is signalled. A wake for some other reason just leads to another round
        // of the loop.
        if (!message->done.load(std::memory_order_acquire) && poll(&wake, 1, -1) > 0) {
            own.DrainWake();
        }
    }
    // The acquire load that saw `done` makes the result written before it visible here.
    return message->result;
}

// Time-out for poll(), where a negative limit means none. Rounding up keeps poll from returning
// just before the timer is due: 2.3 ms left becomes 3. An overdue timer gives 0; 40 ms left gives
// 40 with limit -1, but 0 with limit 0.
int TimeoutUntil(std::optional<Clock::time_point> due, int limit) {
    if (!due) return limit;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
    const int until = static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
    return limit < 0 ? until : std::min(until, limit);
}

// Waits up to timeoutMs (-1: no limit) for a post, a back-end event or a timer.
void WaitForEvents(ThreadQueue& queue, const std::shared_ptr<Backend>& backend, int timeoutMs) {
    pollfd fds[2];
    nfds_t count = 0;
    fds[count++] = {queue.WakeFd(), POLLIN, 0};
    // A back end without a descriptor answers -1, which leaves the queue's own descriptor as the
    // sole one to wait on.
    const int backendFd = backend ? backend->EventFd() : -1;
    if (backendFd >= 0) fds[count++] = {backendFd, POLLIN, 0};

    if (poll(fds, count, TimeoutUntil(queue.Timers().NextDue(), timeoutMs)) <= 0) return;
    // The caller reads the queue again after this drain, so a post that arrives later signals anew
    // and is not slept through.
    if (fds[0].revents & POLLIN) queue.DrainWake();
}

std::optional<MSG> TakePostedForLiveWindow(ThreadQueue& queue, bool remove) {
    while (std::optional<MSG> msg = queue.TakePosted(remove)) {
        // Messages without a window belong to the thread itself and pass unchecked. When peeking,
        // a stale message is still at the front and has to be taken out, or the loop would meet it
        // again.
        if (!msg->hwnd || IsWindow(msg->hwnd)) return msg;
        // Messages of windows destroyed since they were posted are dropped.
        if (!remove) queue.TakePosted(true);
    }
    return std::nullopt;
}

// The next message; nothing when not waiting and there is none, or once
// `stop` (checked whenever sent messages may have changed things) is true.
std::optional<MSG> NextMessage(bool remove, bool wait, const std::function<bool()>& stop) {
    ThreadQueue& queue = CurrentThreadQueue();
    // Without waiting, the first pass ends in a poll with time-out 0 and a second pass looks at
    // everything once more before giving up.
    for (bool polled = false;; polled = true) {
        ProcessAllSent(queue);
        if (stop && stop()) return std::nullopt;
        if (std::optional<MSG> msg = TakePostedForLiveWindow(queue, remove)) return msg;
        // Reached when no posted message is left, so messages posted before the quit request are
        // still read first.
        if (std::optional<int> code = queue.TakeQuit(remove)) {
            return MSG{{}, WM_QUIT, static_cast<WPARAM>(*code), 0};
        }
        const std::shared_ptr<Backend> backend = BackendServedByThisThread();
        if (backend) {
            backend->PumpEvents();
            // Pumping can lead to new sent or posted messages, and these go ahead of timers.
            ProcessAllSent(queue);
            if (stop && stop()) return std::nullopt;
            if (std::optional<MSG> msg = TakePostedForLiveWindow(queue, remove)) return msg;
        }
        if (std::optional<MSG> msg = queue.Timers().TakeDue(Clock::now(), remove)) return msg;
        if (!wait && polled) return std::nullopt;
        WaitForEvents(queue, backend, wait ? -1 : 0);
    }
}

}  // namespace

LRESULT DeliverSent(const MSG& msg, bool sentByThisThread) {
    // Hooks run before the procedure is looked up, so a window destroyed by a hook yields 0 and no
    // call to a stale procedure.
    CallWndProcHooks(msg, sentByThisThread);
    WindowProc procedure = ProcedureOnThisThread(msg.hwnd);
    return procedure ? procedure(msg.hwnd, msg.message, msg.wParam, msg.lParam) : 0;
}

LRESULT RunOnWindowThread(HWND window, std::function<LRESULT()> task) {
    std::shared_ptr<ThreadQueue> queue = QueueOf(window);
    if (!queue) return 0;
    // Queueing to the own thread would wait for an answer that this very thread has to give, so
    // the task runs directly.
    if (queue->Owner() == std::this_thread::get_id()) return task();
    auto message = std::make_shared<SentMessage>();
    message->msg.hwnd = window;
    message->task = std::move(task);
    return SendAcrossThreads(*queue, std::move(message));
}

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadQueue> queue = QueueOf(window);
    return queue && queue->Post(MSG{window, message, wParam, lParam});
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadQueue> queue = QueueOf(window);
    if (!queue) return 0;
    const MSG msg{window, message, wParam, lParam};
    if (queue->Owner() == std::this_thread::get_id()) return DeliverSent(msg, true);
    auto sent = std::make_shared<SentMessage>();
    sent->msg = msg;
    return SendAcrossThreads(*queue, std::move(sent));
}

std::optional<MSG> GetMessageUnless(const std::function<bool()>& stop) { return NextMessage(true, true, stop); }

bool GetMessage(MSG& msg) {
    // The optional holds a value here: when waiting without a stop condition, NextMessage returns
    // only with a message.
    msg = *NextMessage(true, true, nullptr);
    return msg.message != WM_QUIT;
}

bool PeekMessage(MSG& msg, UINT options) {
    std::optional<MSG> next = NextMessage((options & PM_REMOVE) != 0, false, nullptr);
    // When there is nothing, the caller's msg keeps its old content.
    if (next) msg = *next;
    return next.has_value();
}

LRESULT DispatchMessage(const MSG& msg) {
    // Looked up at dispatch time, so a window destroyed after its message was taken gives 0. The
    // WH_CALLWNDPROC hooks are not run on this path.
    WindowProc procedure = ProcedureOnThisThread(msg.hwnd);
    return procedure ? procedure(msg.hwnd, msg.message, msg.wParam, msg.lParam) : 0;
}

void PostQuitMessage(int exitCode) { CurrentThreadQueue().PostQuit(exitCode); }

int RunMessageLoop() {
    MSG msg;
    while (GetMessage(msg)) DispatchMessage(msg);
    return static_cast<int>(msg.wParam);
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds) {
    // The timer list has no lock, so timers are set on the window's own thread alone.
    if (!IsOwnedByCurrentThread(window)) return 0;
    CurrentThreadQueue().Timers().Set(window, id, TimerList::ClampPeriod(milliseconds), Clock::now());
    return id;
}

bool KillTimer(HWND window, UINT_PTR id) { return CurrentThreadQueue().Timers().Kill(window, id); }

}  // namespace Quillmar::Win
