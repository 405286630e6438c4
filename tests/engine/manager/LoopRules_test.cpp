/*
 * Checks the small decision rules of the engine's loop against tables of inputs and expected
 * results: the wait for alerts, the reaction to user idleness, the choice of draws for statistics
 * and the levels given to planned piece priorities.
 */
#include "engine/manager/LoopRules.h"
#include "engine/manager/PiecePriorities.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(AlertWaitMilliseconds, RestOfTheSecondElseOne) {
    // The wait is 1000 less the elapsed time, but at least 1, so 400 gives 600. The largest 32-bit
    // value catches a plain unsigned subtraction, which would wrap to 1001.
    const struct {
        std::uint32_t elapsed;
        std::uint32_t wait;
    } cases[] = {
        {0, 1000}, {1, 999}, {400, 600}, {999, 1}, {1000, 1}, {1001, 1}, {2500, 1}, {0xFFFFFFFFu, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(Engine::AlertWaitMilliseconds(c.elapsed), c.wait) << c.elapsed;
}

TEST(DecideIdleChange, OnlyAChangeOfTheFlagReappliesTheSettings) {
    struct Case {
        const char* name;
        bool sampled;
        int state;
        bool userIdle;
        std::optional<bool> setUserIdle;
        bool reapply;
    };
    // A failed sample counts as active whatever its state says. It writes false even over false,
    // but the settings are reapplied only when the flag was true before.
    const Case cases[] = {
        {"stays active", true, 1, false, std::nullopt, false},
        {"stays idle", true, 0, true, std::nullopt, false},
        {"becomes idle", true, 0, false, true, true},
        {"becomes active", true, 1, true, false, true},
        {"failed sample while active", false, 0, false, false, false},
        {"failed sample while idle", false, 0, true, false, true},
    };
    for (const Case& c : cases) {
        const Engine::IdleChange change = Engine::DecideIdleChange(c.sampled, c.state, c.userIdle);
        EXPECT_EQ(change.setUserIdle, c.setUserIdle) << c.name;
        EXPECT_EQ(change.reapplySettings, c.reapply) << c.name;
    }
}

TEST(StatisticsSelected, HostAndPercentageInHundredthsOfAPercent) {
    // The rows fit draw * 10000 < percentage * 32767: at 10, draw 32 gives 320000 < 327670 and
    // passes, while 33 gives 330000 and fails.
    const struct {
        const char* host;
        int draw;
        int percentage;
        bool selected;
    } cases[] = {
        {"", 0, 10000, false},
        {"stats.example", 0, 0, false},
        {"stats.example", 32767, 0, false},
        {"stats.example", 0, 10, true},
        {"stats.example", 32, 10, true},
        {"stats.example", 33, 10, false},
        {"stats.example", 16383, 5000, true},
        {"stats.example", 16384, 5000, false},
        {"stats.example", 32766, 10000, true},
        {"stats.example", 32767, 10000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Engine::StatisticsSelected(c.host, c.draw, c.percentage), c.selected)
            << c.host << " " << c.draw << " " << c.percentage;
}

TEST(StatisticsSelected, HalfOfAllDrawsAtFiftyPercent) {
    int selected = 0;
    for (int draw = 0; draw <= 32767; ++draw) selected += Engine::StatisticsSelected("stats.example", draw, 5000);
    EXPECT_EQ(selected, 16384);
}

TEST(RankPiecePriorities, LowerPlannedPrioritiesRankHigher) {
    auto levels = [](std::vector<std::uint16_t> planned) {
        std::vector<int> out;
        for (auto p : Engine::RankPiecePriorities(planned)) out.push_back(static_cast<std::uint8_t>(p));
        return out;
    };
    EXPECT_EQ(levels({}), std::vector<int>{});
    EXPECT_EQ(levels({0, 0}), (std::vector<int>{0, 0}));
    EXPECT_EQ(levels({1, 1, 1}), (std::vector<int>{7, 7, 7}));
    // Only the order of the distinct non-zero values counts, not their distance: 1 becomes 7, both
    // 2s become 6 and 65535 becomes 5.
    EXPECT_EQ(levels({2, 0, 1, 65535, 2}), (std::vector<int>{6, 0, 7, 5, 6}));
    // Levels stop at 1 because 0 would mean "do not download", so the last three values share it.
    EXPECT_EQ(levels({1, 2, 3, 4, 5, 6, 7, 8, 9}), (std::vector<int>{7, 6, 5, 4, 3, 2, 1, 1, 1}));
}

}  // namespace
