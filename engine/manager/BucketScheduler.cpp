/*
 * Ties a plan of piece priorities to a running torrent. The manager's calls and the plugin's
 * callbacks change plan_ under mutex_, and the outcome goes through Apply, which reports completed
 * buckets and sends piece levels to the library. The manager's setters and Recheck pass through
 * Attach first, which fills the plan from the metadata and adds the plugin. Events are reported
 * with the mutex held, so the sink must not call back into the scheduler.
 */
#include "engine/manager/BucketScheduler.h"

#include <libtorrent/download_priority.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/torrent_info.hpp>

#include <algorithm>

namespace lt = libtorrent;

namespace Engine {
namespace {

// Holds the scheduler weakly because the torrent owns the plugin and may keep it after the
// scheduler is gone; a callback that comes then does nothing.
class BucketPlugin final : public lt::torrent_plugin {
public:
    explicit BucketPlugin(std::weak_ptr<BucketScheduler> scheduler) : scheduler_(std::move(scheduler)) {}

    // Also called for the pieces the files check finds.
    void on_piece_pass(lt::piece_index_t piece) override {
        if (auto scheduler = scheduler_.lock()) scheduler->OnPiecePassed(static_cast<int>(piece));
    }
    void on_files_checked() override {
        if (auto scheduler = scheduler_.lock()) scheduler->OnFilesChecked();
    }

private:
    std::weak_ptr<BucketScheduler> scheduler_;
};

std::vector<lt::download_priority_t> LibraryLevels(const std::vector<std::uint8_t>& levels) {
    std::vector<lt::download_priority_t> out;
    out.reserve(levels.size());
    for (const std::uint8_t level : levels) out.emplace_back(level);
    return out;
}

}  // namespace

// Needs mutex_ held. Only the first call has an effect, so torrent_ stays the first handle given.
// The scheduler must be owned by a shared_ptr: otherwise weak_from_this gives an empty pointer and
// the plugin reports nothing.
void BucketScheduler::Attach(const lt::torrent_handle& torrent) {
    if (attached_) return;
    attached_ = true;
    torrent_ = torrent;
    // A call that waits for the network thread, made while the lock is held:
    // safe only because our plugin, which takes the lock there, is not added yet.
    if (const std::shared_ptr<const lt::torrent_info> info = torrent.torrent_file()) {
        name_ = info->name();
        pieceLength_ = info->piece_length();
        totalSize_ = info->total_size();
        plan_ = Quillmar::Engine::BucketPlan(static_cast<std::size_t>(info->num_pieces()));
    }
    std::weak_ptr<BucketScheduler> self = weak_from_this();
    torrent_.add_extension([self](const lt::torrent_handle&, lt::client_data_t) -> std::shared_ptr<lt::torrent_plugin> {
        return std::make_shared<BucketPlugin>(self);
    });
}

void BucketScheduler::SetPriorities(const lt::torrent_handle& torrent, std::vector<std::uint16_t> priorities) {
    std::lock_guard lock(mutex_);
    Attach(torrent);
    const Quillmar::Engine::BucketPlan::Change change = plan_.SetPriorities(priorities);
    ReportRebuild();
    Apply(change, true);
    // Every hand-over is reported, also of an unchanged list.
    Report(Events::PiecePrioritiesChanged{name_ + " piece priorities changed."});
}

void BucketScheduler::SetThresholds(const lt::torrent_handle& torrent, std::vector<int> thresholds) {
    std::lock_guard lock(mutex_);
    Attach(torrent);
    // No completion test: the first runs at the next passed piece.
    Apply(plan_.SetThresholds(std::move(thresholds)), true);
}

// The levels of the reset plan are queued ahead of the recheck, so they are in place when the
// check starts.
void BucketScheduler::Recheck(const lt::torrent_handle& torrent) {
    {
        std::lock_guard lock(mutex_);
        Attach(torrent);
        const Quillmar::Engine::BucketPlan::Change change = plan_.ResetBuckets();
        ReportRebuild();
        Apply(change, true);
    }
    // Our storage reads and hashes every piece of a second check.
    torrent.force_recheck();
}

// Because of the lock, once this returns no call to the old sink is running or will start; the
// manager's destructor relies on that when it passes null.
void BucketScheduler::SetEventSink(std::function<void(EngineEvent)> sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void BucketScheduler::OnPiecePassed(int piece) {
    std::lock_guard lock(mutex_);
    // A negative index would turn into a huge one in the cast below.
    if (piece < 0) return;
    Apply(plan_.PiecePassed(static_cast<std::size_t>(piece)), false);
}

void BucketScheduler::OnFilesChecked() {
    std::lock_guard lock(mutex_);
    // A check (a recheck above all) may leave the library's piece levels
    // as it made them; ours go back.
    Apply(plan_.RunCompletionTest(), true);
}

void BucketScheduler::Apply(const Quillmar::Engine::BucketPlan::Change& change, bool force) {
    for (const int threshold : change.completedThresholds)
        Report(Events::PriorityBucketComplete{threshold,
                                              name_ + " priority bucket complete: " + std::to_string(threshold)});
    // An empty plan has no levels to give, and a handle whose torrent is gone would make the
    // library throw.
    if ((change.levelsChanged || force) && torrent_.is_valid() && plan_.PieceCount() > 0)
        torrent_.prioritize_pieces(LibraryLevels(plan_.Levels()));
}

void BucketScheduler::Report(EngineEvent event) {
    if (sink_) sink_(std::move(event));
}

// The event carries the count taken at the previous rebuild, 0 on the first. With missing pieces
// at priorities 3 and 7 the new count is 8, which the next call reports; with none missing it is
// 1.
void BucketScheduler::ReportRebuild() {
    Report(Events::PiecesRebuilt{boundarySize_});
    std::uint16_t top = 0;
    for (std::size_t i = 0; i < plan_.PieceCount(); ++i)
        if (!plan_.Had(i)) top = std::max(top, plan_.Priorities()[i]);
    boundarySize_ = std::size_t{top} + 1;
}

// The last piece takes what is left: with 3 pieces of 400 bytes and 1000 in total, piece 2 gets
// 1000 - 800 = 200.
std::int64_t BucketScheduler::PieceSize(std::size_t piece) const {
    if (piece + 1 < plan_.PieceCount()) return pieceLength_;
    return totalSize_ - pieceLength_ * static_cast<std::int64_t>(piece);
}

bool BucketScheduler::AllPlannedHad() const {
    std::lock_guard lock(mutex_);
    return plan_.AllPlannedHad();
}

std::optional<PieceScheduler::PlannedBytes> BucketScheduler::Planned() const {
    std::lock_guard lock(mutex_);
    if (plan_.PieceCount() == 0) return std::nullopt;
    PlannedBytes bytes;
    const std::vector<std::uint8_t> levels = plan_.Levels();
    for (std::size_t i = 0; i < plan_.PieceCount(); ++i) {
        if (plan_.Priorities()[i] == 0) continue;
        const std::int64_t size = PieceSize(i);
        bytes.wanted += size;
        if (!plan_.Had(i)) continue;
        bytes.had += size;
        // Counts a piece we have only while the plan gives it a level above 0, so hadAtLevel is at
        // most had, and had at most wanted.
        if (levels[i] != 0) bytes.hadAtLevel += size;
    }
    return bytes;
}

std::vector<std::uint16_t> BucketScheduler::PlannedPriorities() const {
    std::lock_guard lock(mutex_);
    return plan_.Priorities();
}

bool BucketScheduler::InCurrentBucket(int piece) const {
    std::lock_guard lock(mutex_);
    return piece >= 0 && plan_.InCurrentBucket(static_cast<std::size_t>(piece));
}

std::size_t BucketScheduler::PiecesLeftInBucket() const {
    std::lock_guard lock(mutex_);
    return plan_.PiecesLeftInBucket();
}

}  // namespace Engine
