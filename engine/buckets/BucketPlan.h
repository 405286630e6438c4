#pragma once
// The priority buckets, kept by us and mapped onto the torrent library's
// eight piece levels. Every piece has a 16-bit priority (0: not wanted;
// lower is fetched first). An ordered list of thresholds splits the pieces
// into buckets: while bucket k is current, only wanted pieces whose priority
// is at most threshold k are fetched; once none of them is missing the
// bucket is complete and the next one opens. After the last bucket, or
// without thresholds, every wanted piece is fetched, lower priorities first.
//
// The library turns a torrent "finished" the moment every piece it wants is
// had, with effects we do not want between buckets (peers told we upload
// only, seeds dropped, web seeds no longer connected). So while a bucket is
// current, one missing piece outside it, the sentinel, stays wanted at the
// lowest level.
//
// Not thread-safe; the owner serialises calls.

#include <cstdint>
#include <span>
#include <vector>

namespace Quillmar::Engine {

// The library's levels: 0 not downloaded, 1 lowest, 7 highest.
inline constexpr std::uint8_t kLevelNone = 0;
inline constexpr std::uint8_t kLevelLowest = 1;
inline constexpr std::uint8_t kLevelTop = 7;

// 0 stays 0; the distinct other priorities, in ascending order, become 7,
// 6, ... 1 (the seventh and later share 1).
std::vector<std::uint8_t> RankLevels(std::span<const std::uint16_t> priorities);

class BucketPlan {
public:
    // What a change did: the thresholds of the buckets it completed, in
    // order, and whether the levels to hand to the library changed.
    struct Change {
        std::vector<int> completedThresholds;
        bool levelsChanged = false;
    };

    // Until priorities are set every piece has priority 1.
    explicit BucketPlan(std::size_t pieceCount = 0);

    // Replaces the priorities of the first pieces (a longer list is cut),
    // then runs the completion test.
    Change SetPriorities(std::span<const std::uint16_t> priorities);
    // Installs the thresholds: bucket 0 becomes current (none for an empty
    // list). No completion test runs until the next change.
    Change SetThresholds(std::vector<int> thresholds);
    // A piece passed its hash check; runs the completion test.
    Change PiecePassed(std::size_t piece);
    // Forgets every had piece and restarts at bucket 0 (a recheck follows);
    // then runs the completion test.
    Change ResetBuckets();
    Change RunCompletionTest();

    // One level per piece for the library.
    std::vector<std::uint8_t> Levels() const;
    // -1 when no bucket is current.
    int CurrentBucket() const { return current_; }
    int CurrentThreshold() const;
    // -1 when there is none.
    std::int64_t Sentinel() const { return sentinel_; }
    bool InCurrentBucket(std::size_t piece) const;
    // Wanted pieces missing in the current bucket (in the torrent when no
    // bucket is current).
    std::size_t PiecesLeftInBucket() const;
    bool AllPlannedHad() const;
    bool Had(std::size_t piece) const { return piece < had_.size() && had_[piece]; }
    std::size_t PieceCount() const { return priorities_.size(); }
    const std::vector<std::uint16_t>& Priorities() const { return priorities_; }

private:
    bool Wanted(std::size_t piece) const { return priorities_[piece] != 0 && !had_[piece]; }
    bool AtOrBelow(std::size_t piece, int threshold) const;
    // Recounts the missing pieces of the current bucket and re-chooses the
    // sentinel; true when the sentinel changed.
    bool Refresh();
    bool ChooseSentinel();

    std::vector<std::uint16_t> priorities_;
    std::vector<bool> had_;
    std::vector<int> thresholds_;
    int current_ = -1;
    std::int64_t sentinel_ = -1;
    std::size_t missingInBucket_ = 0;
};

}  // namespace Quillmar::Engine
