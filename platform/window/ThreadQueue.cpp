/*
 * Holds posted messages, sent messages and a quit code under one mutex, and signals a wake event
 * after each addition so that an owner sleeping in poll() looks again. A sent message is shared by
 * sender and receiver; completing it publishes the result and wakes the sender's queue. Closing
 * the queue at thread exit answers whatever is still waiting.
 */
#include "platform/window/ThreadQueue.h"

#include <utility>

#include "platform/window/WindowTable.h"

namespace Quillmar::Win {

void SentMessage::Complete(LRESULT value) {
    result = value;
    // The order matters: the result must be in place before `done` is seen, and a wake sent before
    // `done` could be drained by the sender, which would then sleep on.
    done.store(true, std::memory_order_release);
    if (replyTo) replyTo->Wake();
}

bool ThreadQueue::Post(const MSG& msg) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        posted_.push_back(msg);
    }
    wake_.Signal();
    return true;
}

bool ThreadQueue::Send(std::shared_ptr<SentMessage> message) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        sent_.push_back(std::move(message));
    }
    wake_.Signal();
    return true;
}

void ThreadQueue::PostQuit(int exitCode) {
    {
        std::lock_guard lock(mutex_);
        // One code is kept, so a second request before the first is taken replaces it.
        quitCode_ = exitCode;
    }
    wake_.Signal();
}

std::shared_ptr<SentMessage> ThreadQueue::TakeSent() {
    std::lock_guard lock(mutex_);
    if (sent_.empty()) return nullptr;
    std::shared_ptr<SentMessage> message = std::move(sent_.front());
    sent_.pop_front();
    return message;
}

std::optional<MSG> ThreadQueue::TakePosted(bool remove) {
    std::lock_guard lock(mutex_);
    if (posted_.empty()) return std::nullopt;
    MSG msg = posted_.front();
    if (remove) posted_.pop_front();
    return msg;
}

std::optional<int> ThreadQueue::TakeQuit(bool remove) {
    std::lock_guard lock(mutex_);
    std::optional<int> code = quitCode_;
    if (remove) quitCode_.reset();
    return code;
}

void ThreadQueue::Close() {
    std::deque<std::shared_ptr<SentMessage>> waiting;
    {
        std::lock_guard lock(mutex_);
        // Set under the same lock that empties the queue: a concurrent Send either lands in
        // `waiting` and is answered below, or is refused. No sender is left without an answer.
        closed_ = true;
        posted_.clear();
        waiting.swap(sent_);
    }
    for (const std::shared_ptr<SentMessage>& message : waiting) message->Complete(0);
}


namespace {

// Owns the thread's queue; at thread exit the thread's windows are freed and
// the queue is closed, so later posts fail and waiting senders get 0.
struct ThreadQueueHolder {
    std::shared_ptr<ThreadQueue> queue;

    ~ThreadQueueHolder() {
        // A thread that never asked for its queue has nothing to close.
        if (!queue) return;
        // Closing first means nothing new can be posted or sent while the windows are released.
        queue->Close();
        ReleaseThreadWindows(*queue);
    }
};

thread_local ThreadQueueHolder threadQueue;

}  // namespace

std::shared_ptr<ThreadQueue> CurrentThreadQueueShared() {
    // The constructor records the calling thread as owner, so a queue has to be made on its own
    // thread. Shared ownership lets a sender still use it after that thread has ended.
    if (!threadQueue.queue) threadQueue.queue = std::make_shared<ThreadQueue>();
    return threadQueue.queue;
}

ThreadQueue& CurrentThreadQueue() { return *CurrentThreadQueueShared(); }

}  // namespace Quillmar::Win
