#include "core/time/Clock.h"

#include <ctime>

namespace Quillmar::Time {

namespace {

// The boot-time clock counts time spent suspended, as the tick counts of
// other systems do, so a time-out measured across a suspend has expired.
std::uint64_t BootNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace

std::uint64_t GetMicroseconds() { return BootNanoseconds() / 1000; }

std::uint64_t GetMilliseconds() { return BootNanoseconds() / 1000000; }

double GetSeconds() { return static_cast<double>(BootNanoseconds()) / 1e9; }

std::uint64_t GetTickCount64() { return GetMilliseconds(); }

}  // namespace Quillmar::Time
