#include "engine/webseeds/Rotation.h"

#include <algorithm>
#include <utility>

namespace Quillmar::Engine {

namespace {

// Of two connected seeds the faster comes first; otherwise the one to be
// retried sooner.
bool Before(const RotationSeed& a, const RotationSeed& b) {
    if (a.connected && b.connected) return a.rate > b.rate;
    return a.retryAt < b.retryAt;
}

// A stable insertion sort: the ranking above is not transitive when
// connected and unconnected seeds are mixed, which the standard sorts do not
// allow; this one gives a defined order for any comparison. Lists are short.
void StableRank(std::vector<RotationSeed>& seeds) {
    for (std::size_t i = 1; i < seeds.size(); ++i) {
        for (std::size_t j = i; j > 0 && Before(seeds[j], seeds[j - 1]); --j) std::swap(seeds[j], seeds[j - 1]);
    }
}

}  // namespace

RotationStep Rotate(std::vector<RotationSeed>& seeds, int active, int testing, std::chrono::seconds interval,
                    RotationSeed::Clock::time_point now, RotationSeed::Clock::time_point& lastTest) {
    RotationStep step;
    if (seeds.empty()) return step;
    active = std::max(active, 0);
    testing = std::max(testing, 0);
    const std::size_t a = static_cast<std::size_t>(active);
    const std::size_t t = static_cast<std::size_t>(testing);

    if (seeds.front().connected && now - lastTest > interval) {
        StableRank(seeds);
        lastTest = now;
        step.testRound = true;
    }
    for (std::size_t p = 0; p < std::min(a, seeds.size()); ++p) {
        RotationSeed& seed = seeds[p];
        if (!seed.connected && seed.retryAt <= now && !seed.resolving) {
            seed.connected = true;
            step.connect.push_back(seed.id);
        }
    }
    if (!step.testRound || seeds.size() <= a) return step;
    for (std::size_t p = a; p < seeds.size(); ++p) {
        RotationSeed& seed = seeds[p];
        if (p < a + t) {
            if (seed.connected) {
                seed.connected = false;
                seed.retryAt = now;
                step.disconnect.push_back(seed.id);
            }
            continue;
        }
        if (seed.resolving) continue;
        if (p < a + 2 * t) {
            if (!seed.connected) {
                seed.connected = true;
                step.connect.push_back(seed.id);
            }
        } else if (seed.connected) {
            seed.connected = false;
            step.disconnect.push_back(seed.id);
        }
    }
    return step;
}

}  // namespace Quillmar::Engine
