#pragma once
// Bringing the direct web seeds in line with an announce reply: the list is
// the reply's "url" entries when it had any, else the description's own
// direct-download addresses. Seeds whose address is not listed go; listed
// addresses without a seed are added in random order, so that clients
// spread over the listed servers.

#include "engine/tracker/AnnounceReply.h"

#include <random>
#include <span>
#include <string>
#include <vector>

namespace Quillmar::Engine {

struct SeedChanges {
    std::vector<std::string> remove;
    std::vector<std::string> add;  // in the order to add them

    bool operator==(const SeedChanges&) const = default;
};

// Addresses are compared as exact text.
SeedChanges ReconcileDirectSeeds(std::span<const std::string> current, const DirectReply& direct,
                                 std::span<const std::string> descriptionUrls, std::mt19937& random);

}  // namespace Quillmar::Engine
