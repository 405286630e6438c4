#pragma once
// One worker thread of a ThreadPool. It runs one job at a time, handed over
// through two auto-reset events: the pool waits for `ready` before it assigns
// a job and then signals `start`.

#include <atomic>
#include <cstdint>

#include "core/thread/Sync.h"
#include "core/thread/ThreadHandle.h"
#include "core/thread/ThreadRecord.h"

namespace Quillmar {

class ThreadPool;

class ThreadPoolWorker {
public:
    explicit ThreadPoolWorker(ThreadPool& pool) : pool_(pool) {}
    ThreadPoolWorker(const ThreadPoolWorker&) = delete;
    ThreadPoolWorker& operator=(const ThreadPoolWorker&) = delete;
    ~ThreadPoolWorker() { Stop(); }

    // Starts the worker's thread with the given affinity.
    bool Start(AffinitySetting affinity);
    // Ends the worker's thread after the job it runs, if any.
    void Stop();

    ThreadRecord* GetThreadRecord() const { return thread_.Get(); }

    // Hand-over, done by the pool: wait until the worker is ready, give it the
    // job (whose second reference it then owns), and let it start.
    void AwaitReady() { ready_.Wait(); }
    void Assign(ThreadRecord* job) {
        released_.store(false);
        job_.store(job);
    }
    void SignalStart() {
        released_.store(true);
        start_.Set();
    }

private:
    int Main();
    void RunJob(ThreadRecord* job);
    // A suspended job that was never released when the pool closes.
    static void DropJob(ThreadRecord* job);
    void RestoreScheduling();

    ThreadPool& pool_;
    Sync::Event start_;
    Sync::Event ready_;
    ThreadHandle thread_;
    std::atomic<ThreadRecord*> job_{nullptr};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> released_{false};  // the assigned job may run
    // What a job may change and the worker puts back afterwards.
    std::int32_t savedPriority_ = kPriorityNormal;
    AffinitySetting savedAffinity_;
};

}  // namespace Quillmar
