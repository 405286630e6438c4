#include "engine/buckets/BucketPlan.h"

#include <gtest/gtest.h>

#include <vector>

namespace Quillmar::Engine {
namespace {

using Levels = std::vector<std::uint8_t>;
using Thresholds = std::vector<int>;

BucketPlan MakePlan(const std::vector<std::uint16_t>& priorities, Thresholds thresholds) {
    BucketPlan plan(priorities.size());
    plan.SetPriorities(priorities);
    plan.SetThresholds(std::move(thresholds));
    return plan;
}

// Passes the pieces in order and gathers the thresholds completed.
Thresholds PassAll(BucketPlan& plan, std::initializer_list<std::size_t> pieces) {
    Thresholds completed;
    for (const std::size_t piece : pieces) {
        const BucketPlan::Change change = plan.PiecePassed(piece);
        completed.insert(completed.end(), change.completedThresholds.begin(), change.completedThresholds.end());
    }
    return completed;
}

TEST(BucketPlan, ThresholdsOneOneFetchClassZeroThenOpen) {
    // Classes 0, 1 and 2 as the planner hands them: priority class + 1.
    BucketPlan plan = MakePlan({2, 1, 3, 1, 0, 2}, {1, 1});
    EXPECT_EQ(plan.CurrentBucket(), 0);
    // The bucket at the top, one sentinel of the lowest priority outside it.
    EXPECT_EQ(plan.Levels(), (Levels{1, 7, 0, 7, 0, 0}));
    EXPECT_EQ(plan.PiecesLeftInBucket(), 2u);

    EXPECT_TRUE(PassAll(plan, {1}).empty());
    const BucketPlan::Change last = plan.PiecePassed(3);
    // Both buckets share the threshold: one completion each, then open.
    EXPECT_EQ(last.completedThresholds, (Thresholds{1, 1}));
    EXPECT_TRUE(last.levelsChanged);
    EXPECT_EQ(plan.CurrentBucket(), -1);
    EXPECT_EQ(plan.Sentinel(), -1);
    EXPECT_EQ(plan.Levels(), (Levels{6, 7, 5, 7, 0, 6}));
    EXPECT_FALSE(plan.AllPlannedHad());
    PassAll(plan, {0, 2, 5});
    EXPECT_TRUE(plan.AllPlannedHad());  // the unwanted piece does not count
}

TEST(BucketPlan, ThresholdsTenTwenty) {
    BucketPlan plan = MakePlan({5, 15, 25, 10, 20}, {10, 20});
    EXPECT_EQ(plan.Levels(), (Levels{7, 1, 0, 7, 0}));
    EXPECT_FALSE(plan.InCurrentBucket(1));
    EXPECT_EQ(PassAll(plan, {0, 3}), (Thresholds{10}));
    EXPECT_EQ(plan.CurrentThreshold(), 20);
    EXPECT_EQ(plan.Levels(), (Levels{7, 7, 1, 7, 7}));
    EXPECT_EQ(PassAll(plan, {1, 4}), (Thresholds{20}));
    EXPECT_EQ(plan.CurrentBucket(), -1);
    EXPECT_TRUE(plan.InCurrentBucket(2));
    EXPECT_EQ(plan.Levels(), (Levels{7, 5, 3, 6, 4}));
}

TEST(BucketPlan, AnEmptyListLeavesPickingOpen) {
    BucketPlan plan = MakePlan({1, 3, 2}, {});
    EXPECT_EQ(plan.CurrentBucket(), -1);
    EXPECT_EQ(plan.Levels(), (Levels{7, 5, 6}));
    EXPECT_TRUE(PassAll(plan, {0, 1, 2}).empty());

    // Installing an empty list after buckets were active opens at once.
    BucketPlan active = MakePlan({1, 2}, {1});
    EXPECT_EQ(active.Levels(), (Levels{7, 1}));
    active.SetThresholds({});
    EXPECT_EQ(active.Levels(), (Levels{7, 6}));
}

TEST(BucketPlan, ABucketBelowEveryPriorityCompletesAtTheNextTest) {
    BucketPlan plan = MakePlan({3, 4}, {2, 3});
    // Installing runs no test: the bucket is still current.
    EXPECT_EQ(plan.CurrentBucket(), 0);
    EXPECT_EQ(plan.Levels(), (Levels{1, 0}));
    EXPECT_EQ(plan.RunCompletionTest().completedThresholds, (Thresholds{2}));
    EXPECT_EQ(plan.CurrentThreshold(), 3);
    // A threshold at or below an earlier one completes as soon as it is current.
    BucketPlan unordered = MakePlan({1, 5}, {5, 1});
    EXPECT_EQ(PassAll(unordered, {0, 1}), (Thresholds{5, 1}));
}

TEST(BucketPlan, SettingTheLastPiecesToZeroCompletesTheBucket) {
    BucketPlan plan = MakePlan({1, 1, 2}, {1});
    PassAll(plan, {0});
    const BucketPlan::Change change = plan.SetPriorities(std::vector<std::uint16_t>{1, 0, 2});
    EXPECT_EQ(change.completedThresholds, (Thresholds{1}));
    EXPECT_EQ(plan.Levels(), (Levels{7, 0, 6}));
}

TEST(BucketPlan, TheSentinelIsReplacedWhenItPassesEarly) {
    BucketPlan plan = MakePlan({1, 1, 3, 2, 2}, {1, 2});
    EXPECT_EQ(plan.Sentinel(), 3);
    const BucketPlan::Change early = plan.PiecePassed(3);
    EXPECT_TRUE(early.completedThresholds.empty());
    EXPECT_TRUE(early.levelsChanged);
    EXPECT_EQ(plan.Sentinel(), 4);
    EXPECT_EQ(plan.Levels(), (Levels{7, 7, 0, 0, 1}));
    // Another piece of the bucket changes nothing the library must hear of.
    EXPECT_FALSE(plan.PiecePassed(0).levelsChanged);
    // The last missing piece outside the bucket has passed: no sentinel.
    PassAll(plan, {4});
    EXPECT_EQ(plan.Sentinel(), 2);
    PassAll(plan, {2});
    EXPECT_EQ(plan.Sentinel(), -1);
    EXPECT_EQ(plan.Levels(), (Levels{7, 7, 0, 0, 0}));
}

TEST(BucketPlan, NegativeThresholdAdmitsEveryPriority) {
    BucketPlan plan = MakePlan({1, 65535}, {-1});
    EXPECT_EQ(plan.Levels(), (Levels{7, 7}));
    EXPECT_EQ(plan.PiecesLeftInBucket(), 2u);
}

TEST(BucketPlan, ResetRestartsAtTheFirstBucket) {
    BucketPlan plan = MakePlan({1, 2, 2}, {1});
    EXPECT_EQ(PassAll(plan, {0, 1}), (Thresholds{1}));
    EXPECT_EQ(plan.CurrentBucket(), -1);
    const BucketPlan::Change reset = plan.ResetBuckets();
    EXPECT_TRUE(reset.completedThresholds.empty());
    EXPECT_EQ(plan.CurrentBucket(), 0);
    EXPECT_EQ(plan.Levels(), (Levels{7, 1, 0}));
    EXPECT_FALSE(plan.AllPlannedHad());
    // The check finds the pieces again.
    EXPECT_EQ(PassAll(plan, {0, 1, 2}), (Thresholds{1}));
    EXPECT_TRUE(plan.AllPlannedHad());
}

TEST(BucketPlan, ThresholdsBeforePrioritiesApplyToTheDefault) {
    BucketPlan plan(3);
    plan.SetThresholds({1});
    EXPECT_EQ(plan.Levels(), (Levels{7, 7, 7}));
    EXPECT_EQ(plan.SetPriorities(std::vector<std::uint16_t>{2, 1, 2}).completedThresholds, Thresholds{});
    EXPECT_EQ(plan.Levels(), (Levels{1, 7, 0}));
    // A piece index the torrent does not have changes nothing.
    EXPECT_FALSE(plan.PiecePassed(7).levelsChanged);
}

}  // namespace
}  // namespace Quillmar::Engine
