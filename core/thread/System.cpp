/*
 * Answers processor counts and the process id. The logical count comes from the scheduler, and the
 * core count walks that many topology folders; each is worked out at its first call and kept for
 * the life of the process, so later changes are not seen.
 */
#include "core/thread/System.h"

#include <fstream>
#include <set>
#include <string>
#include <utility>

#include <sched.h>
#include <unistd.h>

namespace Quillmar::System {

namespace {

bool ReadNumber(const std::string& path, long& value) {
    std::ifstream file(path);
    return static_cast<bool>(file >> value);
}

std::int32_t CountLogicalProcessors() {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    std::int32_t count = online > 0 ? static_cast<std::int32_t>(online) : 1;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // The affinity mask can only raise the count: 4 online with 8 allowed gives 8, 8 online with 2
    // allowed stays 8.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > count) count = CPU_COUNT(&allowed);
    return count;
}

// Distinct (package, core) pairs from the processor topology the kernel
// publishes; the logical count when the topology cannot be read.
std::int32_t CountCores() {
    // Core ids can repeat between packages, so the pair is the key. Two hyper-threads that both
    // read (0, 1) add one entry; (0, 1) and (1, 1) add two.
    std::set<std::pair<long, long>> cores;
    for (std::int32_t cpu = 0; cpu < GetLogicalProcessorCount(); ++cpu) {
        std::string topology = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        long package = 0;
        long core = 0;
        if (ReadNumber(topology + "physical_package_id", package) && ReadNumber(topology + "core_id", core))
            cores.emplace(package, core);
    }
    return cores.empty() ? GetLogicalProcessorCount() : static_cast<std::int32_t>(cores.size());
}

}  // namespace

std::int32_t GetProcessorCount() {
    static const std::int32_t count = CountCores();
    return count;
}

std::int32_t GetLogicalProcessorCount() {
    static const std::int32_t count = CountLogicalProcessors();
    return count;
}

}  // namespace Quillmar::System

namespace Quillmar::Process {

std::int32_t GetId() { return static_cast<std::int32_t>(getpid()); }

}  // namespace Quillmar::Process
