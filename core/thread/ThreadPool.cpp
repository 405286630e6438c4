/*
 * Hands jobs to worker threads and tracks which workers are free. Run takes a worker from idle_ or
 * starts one, makes a record for the job and passes it over; the worker comes back through
 * ReturnIdle when the job ends. lock_ guards open_, idle_ and workers_, where workers_ owns the
 * workers and idle_ merely points at them. The default pool sits behind a lock of its own and is
 * made on demand.
 */
#include "core/thread/ThreadPool.h"

#include <algorithm>

#include "core/thread/ThreadInternal.h"
#include "core/thread/ThreadPoolWorker.h"

namespace Quillmar {

namespace {

// With no maximum given, 1 initial worker yields a limit of 64 and 100 yield 100.
std::int32_t LimitFor(const ThreadPool::Options& options) {
    if (options.maximumWorkers > 0) return options.maximumWorkers;
    return std::max(ThreadPool::kDefaultWorkerLimit, options.initialWorkers);
}

// Never destroyed, so that a late user at exit finds a valid lock.
struct DefaultPoolHolder {
    std::mutex lock;
    ThreadPool* pool = nullptr;
};

DefaultPoolHolder& GetDefaultPoolHolder() {
    static DefaultPoolHolder* holder = new DefaultPoolHolder;
    return *holder;
}

}  // namespace

ThreadPool::ThreadPool(const Options& options) : limit_(LimitFor(options)), affinity_(options.affinity) {}

std::unique_ptr<ThreadPool> ThreadPool::Create(const Options& options) {
    std::unique_ptr<ThreadPool> pool(new ThreadPool(options));
    std::lock_guard lock(pool->lock_);
    for (std::int32_t i = 0; i < options.initialWorkers; ++i) {
        auto worker = std::make_unique<ThreadPoolWorker>(*pool);
        // On failure the guard, declared after the pool, unlocks first; the pool's destructor can
        // then take lock_ and stop the workers already started.
        if (!worker->Start(pool->affinity_)) return nullptr;
        pool->idle_.push_back(worker.get());
        pool->workers_.push_back(std::move(worker));
    }
    return pool;
}

ThreadPool::~ThreadPool() {
    std::vector<std::unique_ptr<ThreadPoolWorker>> workers;
    {
        std::lock_guard lock(lock_);
        open_ = false;
        idle_.clear();
        workers.swap(workers_);
    }
    // Stopped outside lock_: a worker finishing its job calls ReturnIdle, which needs that lock,
    // so waiting for it under the lock would deadlock.
    for (auto& worker : workers) worker->Stop();
}

ThreadPoolWorker* ThreadPool::TakeWorker() {
    if (!open_) return nullptr;
    if (!idle_.empty()) {
        ThreadPoolWorker* worker = idle_.back();
        idle_.pop_back();
        return worker;
    }
    if (static_cast<std::int32_t>(workers_.size()) >= limit_) return nullptr;
    auto worker = std::make_unique<ThreadPoolWorker>(*this);
    if (!worker->Start(affinity_)) return nullptr;
    // The new worker goes straight to the caller and first enters idle_ after its job, but it
    // counts towards the limit from here on.
    workers_.push_back(std::move(worker));
    return workers_.back().get();
}

void ThreadPool::ReturnIdle(ThreadPoolWorker* worker) {
    std::lock_guard lock(lock_);
    if (open_) idle_.push_back(worker);
}

ThreadHandle ThreadPool::Run(std::function<int()> job, std::uint32_t flags) {
    // The lock is held through the hand-over, so closing the pool cannot
    // overtake a job that is being given to a worker.
    std::lock_guard lock(lock_);
    ThreadPoolWorker* worker = TakeWorker();
    if (!worker) return {};
    ThreadRecord* record = Thread::NewRecord(std::move(job), {});
    if (!record) {
        // Pushed directly, because ReturnIdle would lock lock_ a second time.
        idle_.push_back(worker);
        return {};
    }
    const bool suspended = (flags & Thread::kStartSuspended) != 0;
    record->isPoolJob = true;
    // Set before the hand-over: ResumeJob finds the worker through poolWorker, and a state written
    // after SignalStart could overwrite the kThreadFinished of a short job.
    record->poolWorker.store(worker);
    record->state.store(suspended ? kThreadCreated : kThreadRunning);
    // A worker enters idle_ before it loops back to its wait, so it can be taken a moment too
    // early; this waits that moment out.
    worker->AwaitReady();
    worker->Assign(record);
    if (!suspended) worker->SignalStart();
    return ThreadHandle(record);
}

bool ThreadPool::Run(Thread::Entry entry, void* argument, ThreadRecord** out, std::uint32_t flags) {
    ThreadHandle job = Run([entry, argument] { return entry(argument); }, flags);
    const bool started = static_cast<bool>(job);
    if (out) *out = job.Detach();
    return started;
}

std::int32_t ThreadPool::WorkerCount() const {
    std::lock_guard lock(lock_);
    return static_cast<std::int32_t>(workers_.size());
}

std::int32_t ThreadPool::IdleWorkerCount() const {
    std::lock_guard lock(lock_);
    return static_cast<std::int32_t>(idle_.size());
}

ThreadPool* DefaultPool() {
    DefaultPoolHolder& holder = GetDefaultPoolHolder();
    std::lock_guard lock(holder.lock);
    if (!holder.pool) {
        ThreadPool::Options options;
        options.initialWorkers = 1;
        options.affinity = {kAffinityAllProcessors, 0};
        holder.pool = ThreadPool::Create(options).release();
    }
    return holder.pool;
}

void Thread::Internal::ShutdownDefaultPool() {
    DefaultPoolHolder& holder = GetDefaultPoolHolder();
    ThreadPool* pool = nullptr;
    {
        std::lock_guard lock(holder.lock);
        std::swap(pool, holder.pool);
    }
    // Deleted after the lock is released, since the destructor waits for running jobs and one of
    // them may call DefaultPool.
    delete pool;
}

void Thread::Internal::ResumeJob(ThreadRecord* job) {
    if (ThreadPoolWorker* worker = job->poolWorker.load()) worker->SignalStart();
}

bool Thread::RunPoolJob(ThreadPool* pool, std::function<int()> job, std::uint32_t flags) {
    if (!pool) pool = DefaultPool();
    // The temporary handle is dropped at once; the worker's own reference keeps the record alive
    // until the job ends.
    return pool && static_cast<bool>(pool->Run(std::move(job), flags));
}

bool Thread::RunPoolJob(ThreadPool* pool, Entry entry, void* argument, std::uint32_t flags) {
    return RunPoolJob(
        pool, [entry, argument] { return entry(argument); }, flags);
}

bool Thread::RunOnDefaultPool(std::function<int()> job, std::uint32_t flags) {
    return RunPoolJob(nullptr, std::move(job), flags);
}

bool Thread::RunOnDefaultPool(Entry entry, void* argument, std::uint32_t flags) {
    return RunPoolJob(nullptr, entry, argument, flags);
}

}  // namespace Quillmar
