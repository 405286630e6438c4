#include "engine/webseeds/Rotation.h"

#include <algorithm>
#include <utility>

namespace Quillmar::Engine {

namespace {

// Connected seeds first, the faster ahead; then the others, the one to be
// retried sooner ahead. Comparing a connected seed with an unconnected one
// by retry time, as between two unconnected ones, would not be a consistent
// order (no sort is defined on it) and lets a slow connected seed keep its
// active place for good.
bool Before(const RotationSeed& a, const RotationSeed& b) {
    if (a.connected != b.connected) return a.connected;
    if (a.connected) return a.rate > b.rate;
    return a.retryAt < b.retryAt;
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
        std::stable_sort(seeds.begin(), seeds.end(), Before);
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
