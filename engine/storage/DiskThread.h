#pragma once
// Threads of the disk layer: one or more workers that take jobs in the order
// they were posted. With one worker, jobs also end in that order.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Quillmar::Torrent::Rasterbar {

class DiskThread {
public:
    explicit DiskThread(std::string name = "disk I/O thread", int workers = 1);
    // Stops and waits.
    ~DiskThread();
    DiskThread(const DiskThread&) = delete;
    DiskThread& operator=(const DiskThread&) = delete;

    // Once the workers have ended, a job runs at once on the caller's thread.
    void Post(std::function<void()> job);
    // The jobs posted so far (and those they post) still run; then the
    // workers end.
    void Stop();
    void Join();

private:
    void Run();

    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    bool ended_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace Quillmar::Torrent::Rasterbar
