/*
 * Checks that a failed piece stays excluded for five minutes from its latest failure, with times
 * passed in as arguments so that no test has to sleep.
 */
#include "engine/buckets/SeedExclusions.h"

#include <gtest/gtest.h>

namespace Quillmar::Engine {
namespace {

using namespace std::chrono_literals;
using Pieces = std::vector<std::int32_t>;

TEST(SeedExclusions, TwoFailedPiecesAreEachExcludedForFiveMinutes) {
    const SeedExclusions::Clock::time_point t0{};
    SeedExclusions seed;
    seed.Exclude(7, t0);
    seed.Exclude(9, t0 + 1min);
    EXPECT_EQ(seed.Excluded(t0 + 4min), (Pieces{7, 9}));
    // The end is exclusive: one millisecond before five minutes the piece is still out, at exactly
    // five it is back.
    EXPECT_TRUE(seed.IsExcluded(7, t0 + 5min - 1ms));
    // At its time the entry goes; the other stays until its own.
    EXPECT_EQ(seed.Excluded(t0 + 5min), (Pieces{9}));
    EXPECT_FALSE(seed.IsExcluded(7, t0 + 5min));
    EXPECT_FALSE(seed.IsExcluded(9, t0 + 6min));
    EXPECT_TRUE(seed.Excluded(t0 + 6min).empty());
}

TEST(SeedExclusions, AnotherFailureRestartsThePiecesTime) {
    const SeedExclusions::Clock::time_point t0{};
    SeedExclusions seed;
    seed.Exclude(3, t0);
    // The second failure replaces the first one's end: 4 + 5 gives minute 9, so minute 8 is still
    // excluded although the first period ended at 5.
    seed.Exclude(3, t0 + 4min);
    EXPECT_TRUE(seed.IsExcluded(3, t0 + 8min));
    EXPECT_FALSE(seed.IsExcluded(3, t0 + 9min));
}

}  // namespace
}  // namespace Quillmar::Engine
