#pragma once
// The record of one core thread or one pool job, shared by its creator and
// the thread (or worker) through a reference count. Change it only through
// the functions of core/thread/Thread.h.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <pthread.h>
#include <sys/types.h>

namespace Quillmar {

class ThreadPoolWorker;

inline constexpr std::int32_t kAffinityOneProcessor = 0;
inline constexpr std::int32_t kAffinityAllProcessors = 1;

// Mode kAffinityOneProcessor pins to `processor` (0 up to the logical
// processor count); kAffinityAllProcessors allows every processor.
struct AffinitySetting {
    std::int32_t mode = kAffinityAllProcessors;
    std::int32_t processor = 0;

    friend bool operator==(const AffinitySetting&, const AffinitySetting&) = default;
};

// Priorities 0 idle, 1 lowest, 2 below normal, 3 normal, 4 above normal,
// 5 highest, 6 time critical.
inline constexpr std::int32_t kPriorityIdle = 0;
inline constexpr std::int32_t kPriorityNormal = 3;
inline constexpr std::int32_t kPriorityTimeCritical = 6;

inline constexpr std::int32_t kThreadCreated = 0;  // not yet released to run
inline constexpr std::int32_t kThreadRunning = 1;
inline constexpr std::int32_t kThreadFinished = -1;

struct ThreadRecord {
    // The OS thread; a pool job has none.
    pthread_t handle{};
    bool hasHandle = false;
    bool joinable = false;  // created by us and neither joined nor detached yet
    std::mutex joinLock;

    std::atomic<pid_t> threadId{0};  // kernel thread id, set as the thread starts

    // Scheduling as last applied through SetAffinity / SetPriority.
    std::mutex schedulingLock;
    AffinitySetting affinity;
    std::int32_t priority = kPriorityNormal;

    std::function<int()> body;  // moved out and destroyed by the thread that runs it
    std::atomic<std::int32_t> state{kThreadCreated};
    std::atomic<std::int32_t> references{2};  // the creator's and the thread's
    std::atomic<int> exitCode{0};

    // Pool jobs: the worker running the job, cleared once the job has ended.
    bool isPoolJob = false;
    std::atomic<ThreadPoolWorker*> poolWorker{nullptr};

    std::string name;  // full name; the OS sees at most its first 15 bytes
};

}  // namespace Quillmar
