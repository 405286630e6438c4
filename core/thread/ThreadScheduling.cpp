// Priority and processor affinity of core threads.

#include <array>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/thread/System.h"
#include "core/thread/Thread.h"
#include "core/thread/ThreadPoolWorker.h"

namespace Quillmar::Thread {

namespace {

// Nice values for priorities 0 (idle) to 6 (time critical).
constexpr std::array<int, 7> kNiceByPriority = {19, 10, 5, 0, -5, -10, -20};

// A pool job is scheduled through the thread of the worker running it.
ThreadRecord* SchedulingTarget(ThreadRecord* record) {
    if (!record || !record->isPoolJob) return record;
    ThreadPoolWorker* worker = record->poolWorker.load();
    return worker ? worker->GetThreadRecord() : nullptr;
}

// "Every processor" is every processor the process may run on: under a
// restricted set (taskset, a container's share) a thread must not leave it.
// The main thread's set is the process's: the program never pins it.
cpu_set_t ProcessProcessors(std::int32_t count) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(getpid(), sizeof mask, &mask) == 0 && CPU_COUNT(&mask) > 0) return mask;
    CPU_ZERO(&mask);
    for (std::int32_t cpu = 0; cpu < count && cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &mask);
    return mask;
}

bool BuildMask(AffinitySetting setting, cpu_set_t& mask) {
    const std::int32_t count = System::GetLogicalProcessorCount();
    CPU_ZERO(&mask);
    if (setting.mode == kAffinityOneProcessor) {
        if (setting.processor < 0 || setting.processor >= count || setting.processor >= CPU_SETSIZE) return false;
        CPU_SET(setting.processor, &mask);
        return true;
    }
    if (setting.mode == kAffinityAllProcessors) {
        mask = ProcessProcessors(count);
        return true;
    }
    return false;
}

}  // namespace

bool SetPriority(ThreadRecord* record, std::int32_t priority) {
    if (priority < kPriorityIdle || priority > kPriorityTimeCritical) return false;
    ThreadRecord* target = SchedulingTarget(record);
    if (!target) return false;
    const pid_t threadId = target->threadId.load();
    if (threadId == 0) return false;
    std::lock_guard lock(target->schedulingLock);
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), kNiceByPriority[priority]) != 0) return false;
    target->priority = priority;
    return true;
}

bool SetAffinity(ThreadRecord* record, AffinitySetting setting) {
    cpu_set_t mask;
    if (!BuildMask(setting, mask)) return false;
    ThreadRecord* target = SchedulingTarget(record);
    if (!target || !target->hasHandle) return false;
    std::lock_guard lock(target->schedulingLock);
    if (pthread_setaffinity_np(target->handle, sizeof mask, &mask) != 0) return false;
    target->affinity = setting;
    if (target != record) {
        std::lock_guard jobLock(record->schedulingLock);
        record->affinity = setting;
    }
    return true;
}

}  // namespace Quillmar::Thread
