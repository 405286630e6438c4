/*
 * Compares the seeds in use with the wanted addresses and returns the differences, without
 * applying them. The wanted list is either the reply's or the description's, never a mix. With A
 * and B in use and B, C, C listed, the result removes A and adds C once.
 */
#include "engine/tracker/DirectSeedReconcile.h"

#include <algorithm>

namespace Quillmar::Engine {

SeedChanges ReconcileDirectSeeds(std::span<const std::string> current, const DirectReply& direct,
                                 std::span<const std::string> descriptionUrls, std::mt19937& random) {
    const std::span<const std::string> listed =
        direct.hasUrls ? std::span<const std::string>(direct.urls) : descriptionUrls;
    auto isListed = [&](const std::string& url) {
        return std::find(listed.begin(), listed.end(), url) != listed.end();
    };

    SeedChanges changes;
    for (const std::string& url : current)
        if (!isListed(url)) changes.remove.push_back(url);

    std::vector<std::string> order(listed.begin(), listed.end());
    // Shuffles a copy, because `listed` only views the caller's strings.
    std::shuffle(order.begin(), order.end(), random);
    for (const std::string& url : order) {
        // Looking in changes.add as well keeps an address listed twice from being added twice.
        const bool present = std::find(current.begin(), current.end(), url) != current.end() ||
                             std::find(changes.add.begin(), changes.add.end(), url) != changes.add.end();
        if (!present) changes.add.push_back(url);
    }
    return changes;
}

}  // namespace Quillmar::Engine
