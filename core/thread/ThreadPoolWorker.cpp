/*
 * Runs pool jobs one after another on a single long-lived thread. Main sets ready_, sleeps on
 * start_, then takes the job out of job_ and runs it, or drops it if released_ is not set. Start
 * must return before a job is assigned, because RunJob relies on thread_ and the saved scheduling.
 */
#include "core/thread/ThreadPoolWorker.h"

#include <functional>
#include <mutex>

#include "core/thread/Thread.h"
#include "core/thread/ThreadInternal.h"
#include "core/thread/ThreadPool.h"

namespace Quillmar {

namespace {
constexpr const char* kWorkerName = "Quillmar Thread Pool Worker";
}

bool ThreadPoolWorker::Start(AffinitySetting affinity) {
    thread_ = Thread::Create(kWorkerName, [this] { return Main(); });
    if (!thread_) return false;
    // A setting the system refuses leaves the worker on every processor.
    Thread::SetAffinity(thread_.Get(), affinity);
    ThreadRecord* self = thread_.Get();
    std::lock_guard lock(self->schedulingLock);
    savedPriority_ = self->priority;
    savedAffinity_ = self->affinity;
    return true;
}

void ThreadPoolWorker::Stop() {
    if (!thread_) return;
    // Set before the wake-up so that an idle worker sees it on waking; a busy one finishes its job
    // and then reaches the same test.
    stopping_.store(true);
    start_.Set();
    thread_.Wait();
    thread_.Reset();
}

int ThreadPoolWorker::Main() {
    for (;;) {
        ready_.Set();
        start_.Wait();
        if (ThreadRecord* job = job_.exchange(nullptr)) {
            // Woken by the pool's close rather than by Resume: the job never runs.
            if (!released_.exchange(false)) {
                DropJob(job);
                return 0;
            }
            RunJob(job);
            pool_.ReturnIdle(this);
        }
        if (stopping_.load()) return 0;
    }
}

void ThreadPoolWorker::RunJob(ThreadRecord* job) {
    ThreadRecord* self = thread_.Get();
    Thread::Internal::SetCurrentRecord(job);
    job->threadId.store(self->threadId.load());
    job->state.store(kThreadRunning);
    {
        // The inner block destroys the body and its captures before the job is reported finished.
        // An empty body gives exit code 0.
        std::function<int()> body = std::move(job->body);
        job->exitCode.store(body ? body() : 0);
    }
    RestoreScheduling();
    Thread::Internal::SetCurrentRecord(self);
    // Cleared before the worker turns idle, so that later scheduling calls on this record do not
    // reach its next job.
    job->poolWorker.store(nullptr);
    job->state.store(kThreadFinished);
    job->state.notify_all();
    Thread::Release(job);
}

void ThreadPoolWorker::DropJob(ThreadRecord* job) {
    job->body = nullptr;
    job->poolWorker.store(nullptr);
    job->state.store(kThreadFinished);
    job->state.notify_all();
    Thread::Release(job);
}

void ThreadPoolWorker::RestoreScheduling() {
    ThreadRecord* self = thread_.Get();
    std::int32_t priority;
    AffinitySetting affinity;
    {
        // Copied under the lock but applied outside it, because SetPriority and SetAffinity take
        // the same lock. A job that went from priority 3 to 5 is put back to 3.
        std::lock_guard lock(self->schedulingLock);
        priority = self->priority;
        affinity = self->affinity;
    }
    if (priority != savedPriority_) Thread::SetPriority(self, savedPriority_);
    if (affinity != savedAffinity_) Thread::SetAffinity(self, savedAffinity_);
}

}  // namespace Quillmar
