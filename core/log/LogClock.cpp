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

const Clock& SystemClock()
{
    static constinit const SystemTimeClock clock;
    return clock;
}

}  // namespace Quillmar::Log
