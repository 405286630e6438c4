#include "engine/webseeds/Rotation.h"

#include <gtest/gtest.h>

namespace {

using Quillmar::Engine::Rotate;
using Quillmar::Engine::RotationSeed;
using Clock = RotationSeed::Clock;
using namespace std::chrono_literals;

std::vector<int> Ids(const std::vector<RotationSeed>& seeds) {
    std::vector<int> ids;
    for (const RotationSeed& seed : seeds) ids.push_back(seed.id);
    return ids;
}

std::vector<int> Connected(const std::vector<RotationSeed>& seeds) {
    std::vector<int> ids;
    for (const RotationSeed& seed : seeds)
        if (seed.connected) ids.push_back(seed.id);
    return ids;
}

TEST(Rotation, KeepsTheActiveSeedsConnectedBetweenTestRounds) {
    const Clock::time_point now = Clock::now();
    std::vector<RotationSeed> seeds(8);
    for (int i = 0; i < 8; ++i) seeds[i].id = i + 1;
    seeds[2].retryAt = now + 10s;  // not yet to be retried
    seeds[3].resolving = true;
    Clock::time_point lastTest = now;

    const auto step = Rotate(seeds, 5, 2, 10s, now, lastTest);
    EXPECT_FALSE(step.testRound);
    EXPECT_EQ(step.connect, (std::vector<int>{1, 2, 5}));
    EXPECT_TRUE(step.disconnect.empty());
    EXPECT_EQ(Ids(seeds), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(Rotation, ATestRoundRanksBySpeedDropsTheNextAndTriesTheOnesAfter) {
    const Clock::time_point start = Clock::now();
    std::vector<RotationSeed> seeds(8);
    for (int i = 0; i < 8; ++i) seeds[i].id = i + 1;
    Clock::time_point lastTest = start;
    Rotate(seeds, 5, 2, 10s, start, lastTest);
    ASSERT_EQ(Connected(seeds), (std::vector<int>{1, 2, 3, 4, 5}));

    // Seed 6 connected by hand, as a seed the tracker named might be;
    // speeds measured: 3 is the slowest.
    seeds[5].connected = true;
    const std::int32_t rates[8] = {500, 400, 10, 300, 200, 100, 0, 0};
    for (int i = 0; i < 8; ++i) seeds[i].rate = rates[i];

    const Clock::time_point round = start + 11s;
    const auto step = Rotate(seeds, 5, 2, 10s, round, lastTest);
    ASSERT_TRUE(step.testRound);
    EXPECT_EQ(lastTest, round);
    // The connected ones by speed; the unconnected 7 and 8 keep their order.
    EXPECT_EQ(Ids(seeds), (std::vector<int>{1, 2, 4, 5, 6, 3, 7, 8}));
    // Positions 6 and 7 (seeds 3, 7): 3 is dropped with its retry time set
    // to now; position 8 (seed 8) is tried.
    EXPECT_EQ(step.disconnect, (std::vector<int>{3}));
    EXPECT_EQ(seeds[5].retryAt, round);
    EXPECT_EQ(step.connect, (std::vector<int>{8}));
    EXPECT_EQ(Connected(seeds), (std::vector<int>{1, 2, 4, 5, 6, 8}));

    // No round before the interval has passed again.
    EXPECT_FALSE(Rotate(seeds, 5, 2, 10s, round + 5s, lastTest).testRound);
}

TEST(Rotation, NoTestRoundWhileTheFirstSeedIsUnconnected) {
    const Clock::time_point now = Clock::now();
    std::vector<RotationSeed> seeds(3);
    for (int i = 0; i < 3; ++i) seeds[i].id = i + 1;
    seeds[0].retryAt = now + 300s;
    seeds[1].connected = true;
    Clock::time_point lastTest = now - 60s;
    const auto step = Rotate(seeds, 1, 1, 10s, now, lastTest);
    EXPECT_FALSE(step.testRound);
    EXPECT_TRUE(step.connect.empty());
}

}  // namespace

namespace {

// A connected seed listed behind an unconnected one is still ranked among
// the connected by its speed, so the slowest connected seed is the one
// dropped.
TEST(Rotation, AConnectedSeedBehindAnUnconnectedOneIsRankedBySpeed) {
    const Clock::time_point now = Clock::now();
    std::vector<RotationSeed> seeds(8);
    const std::int32_t rates[8] = {500, 400, 10, 300, 200, 0, 100, 0};
    for (int i = 0; i < 8; ++i) {
        seeds[i].id = i + 1;
        seeds[i].connected = i < 5 || i == 6;
        seeds[i].rate = rates[i];
    }
    Clock::time_point lastTest = now - 11s;
    const auto step = Rotate(seeds, 5, 2, 10s, now, lastTest);
    ASSERT_TRUE(step.testRound);
    EXPECT_EQ(Ids(seeds), (std::vector<int>{1, 2, 4, 5, 7, 3, 6, 8}));
    EXPECT_EQ(step.disconnect, (std::vector<int>{3}));
    EXPECT_EQ(step.connect, (std::vector<int>{8}));
}

}  // namespace
