#include "engine/storage/DiskThread.h"

#include <pthread.h>

namespace Quillmar::Torrent::Rasterbar {

DiskThread::DiskThread() : worker_([this] { Run(); }) {}

DiskThread::~DiskThread() {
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
    wake_.notify_one();
}

void DiskThread::Join() {
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void DiskThread::Run() {
    pthread_setname_np(pthread_self(), "disk I/O thread");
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
        job();
    }
}

}  // namespace Quillmar::Torrent::Rasterbar
