#pragma once
// The disk layer's own thread: runs jobs one after another, in the order
// they were posted.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Quillmar::Torrent::Rasterbar {

class DiskThread {
public:
    DiskThread();
    // Stops and waits.
    ~DiskThread();
    DiskThread(const DiskThread&) = delete;
    DiskThread& operator=(const DiskThread&) = delete;

    // Once the thread has ended, a job runs at once on the caller's thread.
    void Post(std::function<void()> job);
    // The jobs posted so far still run; then the thread ends.
    void Stop();
    void Join();

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    bool ended_ = false;
    std::thread worker_;
};

}  // namespace Quillmar::Torrent::Rasterbar
