#pragma once
// A pool of named worker threads ("Quillmar Thread Pool Worker"), each running
// one job at a time. A job goes to an idle worker; when none is idle the pool
// starts another, up to its limit; past the limit the job is refused.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/thread/Thread.h"
#include "core/thread/ThreadHandle.h"
#include "core/thread/ThreadRecord.h"

namespace Quillmar {

class ThreadPoolWorker;

class ThreadPool {
public:
    // Bound on the workers of a pool created without a maximum, so that
    // callers who add a worker per request cannot make threads without end.
    static constexpr std::int32_t kDefaultWorkerLimit = 64;

    struct Options {
        std::int32_t initialWorkers = 1;
        // 0: no maximum of its own; the pool then stops at
        // max(kDefaultWorkerLimit, initialWorkers).
        std::int32_t maximumWorkers = 0;
        AffinitySetting affinity;  // given to every worker
    };

    // Starts the initial workers; null when one of them cannot be started.
    static std::unique_ptr<ThreadPool> Create(const Options& options);
    // Closes the pool: refuses further jobs, lets every running job finish
    // and ends the workers.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Hands the job to a worker. Returns the job's handle (wait on it, or drop
    // it to forget the job), or an empty handle when no worker is free and
    // none can be added. With Thread::kStartSuspended the job waits for Resume.
    ThreadHandle Run(std::function<int()> job, std::uint32_t flags = 0);
    // The same with an entry function; stores the job record (or null) in *out.
    bool Run(Thread::Entry entry, void* argument, ThreadRecord** out, std::uint32_t flags = 0);

    std::int32_t WorkerCount() const;
    std::int32_t IdleWorkerCount() const;
    std::int32_t WorkerLimit() const { return limit_; }

private:
    friend class ThreadPoolWorker;

    explicit ThreadPool(const Options& options);
    // Takes an idle worker, or starts a new one below the limit; null when
    // closed or full. Called under lock_.
    ThreadPoolWorker* TakeWorker();
    // A worker that finished its job.
    void ReturnIdle(ThreadPoolWorker* worker);

    mutable std::mutex lock_;
    bool open_ = true;
    const std::int32_t limit_;
    const AffinitySetting affinity_;
    std::vector<ThreadPoolWorker*> idle_;  // used as a stack
    std::vector<std::unique_ptr<ThreadPoolWorker>> workers_;
};

// The process's default pool: one initial worker, no maximum of its own, every
// processor; made on first use, stopped by Thread::ShutdownSystem. Null when it
// cannot be made.
ThreadPool* DefaultPool();

}  // namespace Quillmar

namespace Quillmar::Thread {

// Runs a job on the pool (null: the default pool) without keeping its record.
bool RunPoolJob(ThreadPool* pool, std::function<int()> job, std::uint32_t flags = 0);
bool RunPoolJob(ThreadPool* pool, Entry entry, void* argument, std::uint32_t flags = 0);
bool RunOnDefaultPool(std::function<int()> job, std::uint32_t flags = 0);
bool RunOnDefaultPool(Entry entry, void* argument, std::uint32_t flags = 0);

}  // namespace Quillmar::Thread
