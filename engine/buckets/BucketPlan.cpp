/*
 * Turns piece priorities, had pieces and thresholds into the levels for the library. New
 * priorities or thresholds go through Refresh, which recounts the missing pieces and picks the
 * sentinel; a passed piece only lowers the count. RunCompletionTest relies on that count, so it
 * must be up to date before the test runs.
 */
#include "engine/buckets/BucketPlan.h"

#include <algorithm>

namespace Quillmar::Engine {

// Lower priorities get higher levels: 0, 10, 5, 10 has the distinct values 5 and 10, so the result
// is 0, 6, 7, 6.
std::vector<std::uint8_t> RankLevels(std::span<const std::uint16_t> priorities) {
    std::vector<std::uint16_t> distinct;
    for (const std::uint16_t p : priorities)
        if (p != 0) distinct.push_back(p);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

    std::vector<std::uint8_t> levels;
    levels.reserve(priorities.size());
    for (const std::uint16_t p : priorities) {
        if (p == 0) {
            levels.push_back(kLevelNone);
            continue;
        }
        const auto rank = std::lower_bound(distinct.begin(), distinct.end(), p) - distinct.begin();
        // Rank 6 gives level 1 exactly; the clamp keeps later ranks from falling to 0, which would
        // stop their download.
        levels.push_back(static_cast<std::uint8_t>(std::max<long>(kLevelLowest, kLevelTop - rank)));
    }
    return levels;
}

BucketPlan::BucketPlan(std::size_t pieceCount) : priorities_(pieceCount, 1), had_(pieceCount, false) { Refresh(); }

int BucketPlan::CurrentThreshold() const { return current_ < 0 ? -1 : thresholds_[static_cast<std::size_t>(current_)]; }

bool BucketPlan::AtOrBelow(std::size_t piece, int threshold) const {
    // Compared as unsigned numbers: a negative threshold admits every priority.
    return std::uint32_t{priorities_[piece]} <= static_cast<std::uint32_t>(threshold);
}

bool BucketPlan::InCurrentBucket(std::size_t piece) const {
    return current_ < 0 || (piece < priorities_.size() && AtOrBelow(piece, CurrentThreshold()));
}

// A shorter list leaves the remaining pieces at their old priorities.
BucketPlan::Change BucketPlan::SetPriorities(std::span<const std::uint16_t> priorities) {
    std::copy_n(priorities.begin(), std::min(priorities.size(), priorities_.size()), priorities_.begin());
    Refresh();
    Change change = RunCompletionTest();
    change.levelsChanged = true;
    return change;
}

BucketPlan::Change BucketPlan::SetThresholds(std::vector<int> thresholds) {
    thresholds_ = std::move(thresholds);
    current_ = thresholds_.empty() ? -1 : 0;
    Refresh();
    return Change{{}, true};
}

BucketPlan::Change BucketPlan::PiecePassed(std::size_t piece) {
    if (piece >= had_.size() || had_[piece]) return {};
    // Asked before had_ is set, because the count may drop only for a piece that was in it.
    const bool wasMissingInBucket = priorities_[piece] != 0 && InCurrentBucket(piece);
    had_[piece] = true;
    if (wasMissingInBucket) --missingInBucket_;
    Change change = RunCompletionTest();
    // A completed bucket has already re-chosen the sentinel; otherwise one just had needs a
    // successor.
    if (!change.levelsChanged && static_cast<std::int64_t>(piece) == sentinel_) change.levelsChanged = ChooseSentinel();
    return change;
}

BucketPlan::Change BucketPlan::ResetBuckets() {
    std::fill(had_.begin(), had_.end(), false);
    current_ = thresholds_.empty() ? -1 : 0;
    Refresh();
    Change change = RunCompletionTest();
    change.levelsChanged = true;
    return change;
}

BucketPlan::Change BucketPlan::RunCompletionTest() {
    Change change;
    // One passed piece can complete several buckets: with thresholds 5 and 10 and priorities 5 and
    // 20, passing the first piece leaves nothing missing at 5 or at 10, so both are reported and
    // no bucket stays current.
    while (current_ >= 0 && missingInBucket_ == 0) {
        change.completedThresholds.push_back(CurrentThreshold());
        ++current_;
        if (static_cast<std::size_t>(current_) >= thresholds_.size()) current_ = -1;
        Refresh();
        change.levelsChanged = true;
    }
    return change;
}

bool BucketPlan::Refresh() {
    missingInBucket_ = 0;
    for (std::size_t i = 0; i < priorities_.size(); ++i)
        if (Wanted(i) && InCurrentBucket(i)) ++missingInBucket_;
    return ChooseSentinel();
}

bool BucketPlan::ChooseSentinel() {
    // A sentinel that is still missing and outside the bucket is kept, even if a lower priority
    // now exists elsewhere, so the levels do not change without need.
    const std::int64_t before = sentinel_;
    const auto outside = [this](std::size_t i) { return Wanted(i) && !InCurrentBucket(i); };
    if (current_ < 0) {
        sentinel_ = -1;
    } else if (sentinel_ < 0 || !outside(static_cast<std::size_t>(sentinel_))) {
        // The missing piece outside the bucket most likely to be in the next
        // one: the lowest priority, then the lowest index.
        sentinel_ = -1;
        for (std::size_t i = 0; i < priorities_.size(); ++i)
            if (outside(i) && (sentinel_ < 0 || priorities_[i] < priorities_[static_cast<std::size_t>(sentinel_)]))
                sentinel_ = static_cast<std::int64_t>(i);
    }
    return sentinel_ != before;
}

std::vector<std::uint8_t> BucketPlan::Levels() const {
    if (current_ < 0) return RankLevels(priorities_);
    std::vector<std::uint8_t> levels(priorities_.size(), kLevelNone);
    // With priorities 5, 10 and 20, threshold 5 and nothing had, the levels are 7, 1, 0: piece 1
    // is the sentinel. Had pieces of the bucket keep 7 too.
    for (std::size_t i = 0; i < priorities_.size(); ++i)
        if (priorities_[i] != 0 && InCurrentBucket(i)) levels[i] = kLevelTop;
    if (sentinel_ >= 0) levels[static_cast<std::size_t>(sentinel_)] = kLevelLowest;
    return levels;
}

std::size_t BucketPlan::PiecesLeftInBucket() const { return missingInBucket_; }

bool BucketPlan::AllPlannedHad() const {
    for (std::size_t i = 0; i < priorities_.size(); ++i)
        if (Wanted(i)) return false;
    return true;
}

}  // namespace Quillmar::Engine
