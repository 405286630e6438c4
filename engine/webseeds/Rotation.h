#pragma once
// Which web seeds are connected: once a second the first `active` seeds of
// the list are kept connected; every test interval the list is re-ranked by
// speed, the `testing` seeds after the active ones are dropped and the next
// `testing` ones tried, so that the fastest seeds end up in front.

#include <chrono>
#include <cstdint>
#include <vector>

namespace Quillmar::Engine {

struct RotationSeed {
    using Clock = std::chrono::steady_clock;
    int id = 0;
    bool connected = false;
    bool resolving = false;
    std::int32_t rate = 0;  // bytes per second while connected
    Clock::time_point retryAt{};
};

struct RotationStep {
    bool testRound = false;
    std::vector<int> connect;     // ids, in list order
    std::vector<int> disconnect;  // ids, in list order
};

// Works on `seeds` in place (the list's order persists between calls): sorts
// it when a test round is due, sets the retry time of the seeds it drops
// for testing to `now`, and says which seeds to connect and disconnect.
RotationStep Rotate(std::vector<RotationSeed>& seeds, int active, int testing, std::chrono::seconds interval,
                    RotationSeed::Clock::time_point now, RotationSeed::Clock::time_point& lastTest);

}  // namespace Quillmar::Engine
