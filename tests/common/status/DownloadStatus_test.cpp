/*
 * Checks how condition codes are ordered and classified, how progress is computed from byte
 * counts, and how a holder hands over its status. Conditions stay sorted by severity as they are
 * added, and Classify reduces them to one number. The status tests reuse one object, setting total
 * and done together before each reading.
 */
#include "common/status/DownloadStatus.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

using Download::DownloadConditions;
using Download::DownloadStatus;

TEST(DownloadConditions, AddKeepsSeverityOrderAndNoDuplicates) {
    DownloadConditions conditions;
    conditions.Add(15);
    conditions.Add(2);
    conditions.Add(8);
    conditions.Add(2);
    EXPECT_EQ(conditions.Codes(), (std::vector<std::int32_t>{15, 8, 2}));

    // Equal severities keep the order they were added in.
    conditions.Add(6);
    // 0 goes in before 1 but ends up behind it, so 1 ranks as more severe and the order of adding
    // does not matter between them.
    conditions.Add(0);
    conditions.Add(1);
    EXPECT_EQ(conditions.Codes(), (std::vector<std::int32_t>{15, 8, 2, 6, 1, 0}));

    conditions.Remove(8);
    // Removing a code that is not present changes nothing.
    conditions.Remove(42);
    EXPECT_EQ(conditions.Codes(), (std::vector<std::int32_t>{15, 2, 6, 1, 0}));
}

TEST(DownloadConditions, Classify) {
    struct Case {
        std::vector<std::int32_t> codes;
        int expected;
    };
    // A single severe code decides: {2, 6} gives 2, but {2, 12} gives 3. No codes give 1.
    const Case cases[] = {
        {{}, 1}, {{2, 6}, 2}, {{2, 14}, 2}, {{13}, 3}, {{0}, 2}, {{2, 12}, 3}, {{8}, 3}, {{15, 2}, 3},
    };
    for (const Case& c : cases) {
        DownloadConditions conditions;
        for (auto code : c.codes) conditions.Add(code);
        EXPECT_EQ(conditions.Classify(), c.expected) << "codes of size " << c.codes.size();
    }
}

TEST(DownloadStatus, FractionAndRemaining) {
    DownloadStatus status;
    EXPECT_EQ(status.GetStateCode(), -1);
    EXPECT_EQ(status.GetFractionDone(), 0.0);
    EXPECT_EQ(status.GetPermilleDone(), 0);

    struct Case {
        std::int64_t total, done;
        std::int32_t permille;
        std::int64_t remaining;
    };
    // Permille is cut, not rounded: 9999 of 10000 is 999.9 and gives 999. It stops at 1000 while
    // the remaining bytes may go negative. Near LLONG_MAX, multiplying by 1000 first would
    // overflow.
    const Case cases[] = {
        {10000, 9999, 999, 1}, {100, 150, 1000, -50}, {0, 5, 0, -5}, {LLONG_MAX, LLONG_MAX - 1, 999, 1}, {3, 1, 333, 2},
    };
    for (const Case& c : cases) {
        status.SetTotalBytes(c.total);
        status.SetDoneBytes(c.done);
        EXPECT_EQ(status.GetPermilleDone(), c.permille) << c.total << " " << c.done;
        EXPECT_EQ(status.GetRemainingBytes(), c.remaining);
    }
}

TEST(DownloadStatus, TextSlotsAndHolderSwap) {
    Download::DownloadStatusHolder holder;
    holder.Create();
    EXPECT_EQ(holder.Get()->GetText(4), "");
    // Reading slot 4 created it as an empty text.
    EXPECT_EQ(holder.Get()->Texts().count(4), 1u);
    holder.Get()->SetText(12, "game");

    auto filled = holder.TakeAndRenew();
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->GetText(12), "game");
    ASSERT_TRUE(holder);
    EXPECT_TRUE(holder.Get()->Texts().empty());
}

}  // namespace
