#pragma once
// The pieces one web seed of our own must not be asked for, for a while,
// after it sent data for them that failed the hash check. The seed stays
// connected and is asked for other pieces; a piece comes back to it once
// its time has passed.
//
// Not thread-safe; the owner of the seed's connection serialises calls.

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

namespace Quillmar::Engine {

class SeedExclusions {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes kDuration{5};

    // The piece failed from this seed at `now`; an earlier entry for it is
    // replaced.
    void Exclude(std::int32_t piece, Clock::time_point now) { until_[piece] = now + kDuration; }
    // The pieces still excluded at `now`; entries whose time has come are
    // dropped.
    std::vector<std::int32_t> Excluded(Clock::time_point now);
    bool IsExcluded(std::int32_t piece, Clock::time_point now);

private:
    std::map<std::int32_t, Clock::time_point> until_;
};

}  // namespace Quillmar::Engine
