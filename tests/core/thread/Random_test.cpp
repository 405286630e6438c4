/*
 * Checks that Random::Range includes its low end, excludes its high end and answers the low end
 * when the range is empty or reversed.
 */
#include "core/thread/Random.h"

#include <gtest/gtest.h>

#include <set>

namespace Quillmar {
namespace {

TEST(RandomTest, EmptyRangesAnswerTheLowEnd) {
    EXPECT_EQ(Random::Range(5, 5), 5);
    EXPECT_EQ(Random::Range(5, 4), 5);
    EXPECT_EQ(Random::Range(INT32_MAX, INT32_MIN), INT32_MAX);
}

TEST(RandomTest, DrawsCoverTheHalfOpenRange) {
    std::set<std::int32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::int32_t value = Random::Range(-3, 4);
        ASSERT_GE(value, -3);
        ASSERT_LT(value, 4);
        seen.insert(value);
    }
    // The range -3 to 3 holds 7 values; 2000 draws make missing one practically impossible.
    EXPECT_EQ(seen.size(), 7u);

    // The width, 2^32 - 1, does not fit in a signed 32-bit integer.
    const std::int32_t wide = Random::Range(INT32_MIN, INT32_MAX);
    EXPECT_LT(wide, INT32_MAX);
}

}  // namespace
}  // namespace Quillmar
