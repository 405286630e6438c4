/*
 * Runs posted jobs on workers that share one locked queue. Stop lets the queue drain: a worker
 * ends only when it finds no job left, and it then sets ended_, which makes Post run later jobs on
 * the caller.
 */
#include "engine/storage/DiskThread.h"

#include <pthread.h>

#include <algorithm>

namespace Quillmar::Torrent::Rasterbar {

DiskThread::DiskThread(std::string name, int workers) : name_(std::move(name)) {
    // Thread names hold 15 characters.
    if (name_.size() > 15) name_.resize(15);
    for (int i = 0; i < std::max(workers, 1); ++i) workers_.emplace_back([this] { Run(); });
}

DiskThread::~DiskThread() {
    // Stop has to come first, or Join would wait for workers asleep on wake_.
    Stop();
    Join();
}

void DiskThread::Post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (!ended_) {
            jobs_.push_back(std::move(job));
            wake_.notify_one();
            return;
        }
    }
    job();
}

void DiskThread::Stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
}

void DiskThread::Join() {
    // A thread cannot join itself, so a worker calling this skips its own entry.
    for (std::thread& worker : workers_)
        if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
}

void DiskThread::Run() {
    pthread_setname_np(pthread_self(), name_.c_str());
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                ended_ = true;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Run without the lock, so a job may post others.
        job();
    }
}

}  // namespace Quillmar::Torrent::Rasterbar
