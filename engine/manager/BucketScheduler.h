#pragma once
// The priority buckets on the torrent library: our BucketPlan holds the
// 16-bit priorities, the thresholds and the current bucket, and hands the
// library the levels that let it fetch only the current bucket (plus the
// sentinel piece). A torrent plugin tells it of every passed piece on the
// session's network thread, where the completion test runs before the next
// request round; there only asynchronous handle calls are made.

#include "engine/buckets/BucketPlan.h"
#include "engine/manager/EngineSeams.h"

#include <libtorrent/torrent_handle.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Engine {

class BucketScheduler final : public PieceScheduler, public std::enable_shared_from_this<BucketScheduler> {
public:
    // Calls from the manager's thread. The first one attaches the scheduler
    // to the torrent; one scheduler serves one torrent.
    void SetPriorities(const libtorrent::torrent_handle& torrent, std::vector<std::uint16_t> priorities) override;
    void SetThresholds(const libtorrent::torrent_handle& torrent, std::vector<int> thresholds) override;
    void Recheck(const libtorrent::torrent_handle& torrent) override;
    void SetEventSink(std::function<void(EngineEvent)> sink) override;

    // Any thread.
    bool AllPlannedHad() const override;
    std::optional<PlannedBytes> Planned() const override;
    std::vector<std::uint16_t> PlannedPriorities() const override;
    // For our own web seeds, which pick pieces themselves.
    bool InCurrentBucket(int piece) const override;
    std::size_t PiecesLeftInBucket() const;

    // From the torrent plugin, on the network thread.
    void OnPiecePassed(int piece);
    void OnFilesChecked();

private:
    void Attach(const libtorrent::torrent_handle& torrent);
    // Reports the change and hands the library the new levels when they
    // changed (always when force is set). Called with the lock held, so that
    // levels reach the library in the order they were made.
    void Apply(const Quillmar::Engine::BucketPlan::Change& change, bool force);
    void Report(EngineEvent event);
    // Reports the boundary count the ordered list had, then takes the one
    // of the plan as it is now.
    void ReportRebuild();
    std::int64_t PieceSize(std::size_t piece) const;

    mutable std::mutex mutex_;
    libtorrent::torrent_handle torrent_;
    bool attached_ = false;
    std::string name_;
    std::int64_t pieceLength_ = 0;
    std::int64_t totalSize_ = 0;
    Quillmar::Engine::BucketPlan plan_;
    std::size_t boundarySize_ = 0;
    std::function<void(EngineEvent)> sink_;
};

}  // namespace Engine
