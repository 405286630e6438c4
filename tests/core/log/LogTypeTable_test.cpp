/*
 * Checks the table of settings per log type, without files or a clock. A setting a type lacks is
 * looked up in type 0, and what type 0 lacks comes from built-in defaults. The base directory is
 * the exception, being reported as the type's own value. A type must be in the table before an
 * option can be set on it, which is why several tests call Include first.
 */
#include "core/log/LogTypeTable.h"

#include <gtest/gtest.h>

namespace Quillmar::Log {
namespace {

// Serves by its address, which is compared or offered as a value; its text plays no part.
std::string CustomHeader(const HeaderInfo&) { return "custom"; }

TEST(LogTypeTable, FirstTypesAndTheirFallbacks) {
    struct Case {
        std::int32_t type;
        std::uint32_t openTimeLimit;
        bool enabled;
    };
    // A new table already differs by type: 1 and 2 have an open limit of 1 ms and 3 is disabled.
    // The rest shows the defaults.
    const Case cases[] = {{0, 30000, true}, {1, 1, true}, {2, 1, true}, {3, 30000, false}, {4, 30000, true}};
    LogTypeTable types;
    for (const Case& c : cases) {
        EXPECT_EQ(types.OpenTimeLimit(c.type), c.openTimeLimit) << c.type;
        EXPECT_EQ(types.IdleLimit(c.type), 15000u) << c.type;
        EXPECT_EQ(types.IsEnabled(c.type), c.enabled) << c.type;
        EXPECT_TRUE(types.IsTimestamped(c.type)) << c.type;
        EXPECT_EQ(types.FopenMode(c.type), "a") << c.type;
        EXPECT_EQ(types.NewFileHeader(c.type), &NewFileHeader) << c.type;
        EXPECT_EQ(types.ReopenHeader(c.type), &ReopenHeader) << c.type;
    }
}

TEST(LogTypeTable, TypeZeroSettingsReachUnsetTypes) {
    LogTypeTable types;
    // Adds type 9 with nothing set, so what it reports below comes from type 0.
    ASSERT_TRUE(types.Include(9));
    EXPECT_EQ(types.Count(), 10u);
    ASSERT_TRUE(types.SetOption(0, kOptionIdleLimit, 500));
    ASSERT_TRUE(types.SetOption(0, kOptionFopenMode, "w"));
    ASSERT_TRUE(types.SetOption(0, kOptionNewFileHeader, &CustomHeader));
    ASSERT_TRUE(types.SetOption(0, kOptionNoTimestamps, 1));
    EXPECT_EQ(types.IdleLimit(9), 500u);
    EXPECT_EQ(types.FopenMode(9), "w");
    EXPECT_EQ(types.NewFileHeader(9), &CustomHeader);
    EXPECT_FALSE(types.IsTimestamped(9));
    // The type's own value wins over type 0's from here on.
    ASSERT_TRUE(types.SetOption(9, kOptionIdleLimit, 70));
    EXPECT_EQ(types.IdleLimit(9), 70u);
}

TEST(LogTypeTable, DisablingTypeZeroSilencesEveryType) {
    LogTypeTable types;
    ASSERT_TRUE(types.SetOption(0, kOptionDisabled, 1));
    for (std::int32_t type = 0; type <= 4; ++type) EXPECT_FALSE(types.IsEnabled(type)) << type;
    ASSERT_TRUE(types.SetOption(0, kOptionDisabled, 0));
    EXPECT_TRUE(types.IsEnabled(4));
}

TEST(LogTypeTable, GrowsToHoldTheType) {
    struct Case {
        std::int32_t type;
        std::size_t count;
    };
    // The count becomes the type plus one when that is larger and doesn't shrink: 5 makes it 6, 12
    // makes it 13, and 7 then leaves 13.
    const Case cases[] = {{2, 5}, {4, 5}, {5, 6}, {12, 13}, {7, 13}};
    LogTypeTable types;
    for (const Case& c : cases) {
        ASSERT_TRUE(types.Include(c.type));
        EXPECT_EQ(types.Count(), c.count) << c.type;
    }
    EXPECT_FALSE(types.Include(-1));
    EXPECT_TRUE(types.Include(kMaxLogType));
    // The largest 32-bit value matters because adding one to it, as the count would need, doesn't
    // fit in the type. A refused number leaves the count as it was.
    for (const std::int32_t wild : {kMaxLogType + 1, 0x7FFFFFFF}) EXPECT_FALSE(types.Include(wild)) << wild;
    EXPECT_EQ(types.Count(), std::size_t(kMaxLogType) + 1);
}

TEST(LogTypeTable, BaseDirectoryIsStoredWithForwardSlashesAndCleared) {
    LogTypeTable types;
    ASSERT_TRUE(types.SetOption(4, kOptionBaseDirectory, "C:\\games\\q\\"));
    EXPECT_EQ(types.BaseDirectory(4), "C:/games/q/");
    // Type 0 doesn't see type 4's directory; which of the two is used is decided later, when a
    // path is built.
    EXPECT_EQ(types.BaseDirectory(0), "");  // the type's own only
    ASSERT_TRUE(types.SetOption(4, kOptionBaseDirectory, static_cast<const char*>(nullptr)));
    EXPECT_EQ(types.BaseDirectory(4), "");
    ASSERT_TRUE(types.SetOption(4, kOptionBaseDirectory, "/x"));
    // Zero is an integer here, yet it is accepted as "no directory", whereas another number such
    // as 5 is refused.
    ASSERT_TRUE(types.SetOption(4, kOptionBaseDirectory, 0));  // a literal 0 clears as well
    EXPECT_EQ(types.BaseDirectory(4), "");
}

TEST(LogTypeTable, OptionsRefuseTheWrongKindOfValue) {
    LogTypeTable types;
    EXPECT_FALSE(types.SetOption(0, kOptionBaseDirectory, 5));
    EXPECT_FALSE(types.SetOption(0, kOptionIdleLimit, "5"));
    EXPECT_FALSE(types.SetOption(0, kOptionDisabled, &CustomHeader));
    // 8 and -1 lie on either side of the valid option numbers.
    EXPECT_FALSE(types.SetOption(0, 8, 1));
    EXPECT_FALSE(types.SetOption(0, -1, 1));
    EXPECT_FALSE(types.SetOption(7, kOptionIdleLimit, 1));  // not in the table yet
    // The refused string has left the limit at its default.
    EXPECT_EQ(types.IdleLimit(0), 15000u);
}

// The special values of types 1 and 3 are ordinary settings: once cleared, the types behave like
// type 0, with 30000 ms instead of 1 and enabled instead of silent.
TEST(LogTypeTable, ClearedOptionFallsBackToTypeZero) {
    LogTypeTable types;
    ASSERT_TRUE(types.ClearOption(1, kOptionOpenTimeLimit));
    EXPECT_EQ(types.OpenTimeLimit(1), 30000u);
    ASSERT_TRUE(types.ClearOption(3, kOptionDisabled));
    EXPECT_TRUE(types.IsEnabled(3));
}

}  // namespace
}  // namespace Quillmar::Log
