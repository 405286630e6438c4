#include "core/log/LogClock.h"

#include "core/time/Clock.h"

namespace Quillmar::Log {

namespace {

class SystemTimeClock final : public Clock {
public:
    CoreTime Now() const override { return Time::Now(); }
    std::uint64_t Milliseconds() const override { return Time::GetMilliseconds(); }
};

}  // namespace

const Clock& SystemClock() {
    // Never destroyed: the flush thread and late log writes may still ask for
    // the time while the process runs its exit handlers.
    static const SystemTimeClock* const clock = new SystemTimeClock;
    return *clock;
}

}  // namespace Quillmar::Log
