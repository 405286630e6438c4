#pragma once
// The message queue of one thread. Any thread posts and sends into it; only
// its own thread takes messages out, and only that thread uses its timers.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/window/TimerList.h"
#include "platform/window/Types.h"
#include "platform/window/WakeEvent.h"

namespace Quillmar::Win {

class ThreadQueue;

// A message sent from another thread, or a task to run on the window's
// thread in its place; the sender waits until `done`.
struct SentMessage {
    MSG msg;
    std::function<LRESULT()> task;
    LRESULT result = 0;
    std::atomic<bool> done{false};
    std::shared_ptr<ThreadQueue> replyTo;

    // Stores the result and wakes the waiting sender.
    void Complete(LRESULT value);
};

class ThreadQueue {
public:
    ThreadQueue() : owner_(std::this_thread::get_id()) {}

    std::thread::id Owner() const { return owner_; }

    // Any thread. False once the queue is closed.
    bool Post(const MSG& msg);
    bool Send(std::shared_ptr<SentMessage> message);
    void PostQuit(int exitCode);
    void Wake() { wake_.Signal(); }

    // Owner thread only.
    std::shared_ptr<SentMessage> TakeSent();
    std::optional<MSG> TakePosted(bool remove);
    std::optional<int> TakeQuit(bool remove);
    int WakeFd() const { return wake_.Fd(); }
    void DrainWake() { wake_.Drain(); }
    TimerList& Timers() { return timers_; }

    // At thread exit: refuses further messages, drops the posted ones and
    // answers every waiting sender with 0.
    void Close();

private:
    const std::thread::id owner_;
    std::mutex mutex_;
    std::deque<MSG> posted_;
    std::deque<std::shared_ptr<SentMessage>> sent_;
    std::optional<int> quitCode_;
    bool closed_ = false;
    WakeEvent wake_;
    TimerList timers_;
};

// The calling thread's queue, made on first use.
ThreadQueue& CurrentThreadQueue();
std::shared_ptr<ThreadQueue> CurrentThreadQueueShared();

}  // namespace Quillmar::Win
