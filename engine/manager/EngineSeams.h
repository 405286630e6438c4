#pragma once
// The places where the engine's other components plug into the download
// manager: the piece-priority planner, the priority buckets, the statistics
// logger, the direct web seeds' payload counter and the custom storage. Each
// may be left empty; the manager then does without it. The payload counter is
// the manager's own, for the others to read.

#include "engine/description/ParsedTorrentDescription.h"
#include "engine/manager/EngineEvent.h"

#include <libtorrent/extensions.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Engine {

// Whether a file entry with these "tags" is accepted (every tag is).
using TagAcceptance = std::function<bool(std::span<const std::string> tags)>;

// Plans one 16-bit priority per piece (0: not wanted; lower comes first).
class PiecePlanner {
public:
    virtual ~PiecePlanner() = default;
    virtual void LoadPriorityList(const std::string& path) = 0;
    virtual void Init(const libtorrent::torrent_handle& torrent, const ParsedTorrentDescription& description,
                      TagAcceptance accepts) = 0;
    virtual std::vector<std::uint16_t> GetPiecePriorities() = 0;
    virtual int ClassLimit(int index) const = 0;
};

// Drives the library's piece priorities from the planned ones (the priority
// buckets).
class PieceScheduler {
public:
    virtual ~PieceScheduler() = default;
    virtual void SetPriorities(const libtorrent::torrent_handle& torrent, std::vector<std::uint16_t> priorities) = 0;
    virtual void SetThresholds(const libtorrent::torrent_handle& torrent, std::vector<int> thresholds) = 0;
    // Whether every planned piece is had: the library reports "finished"
    // also while a bucket is closed.
    virtual bool AllPlannedHad() const = 0;
    // Where the scheduler reports what it did (priority changes, completed
    // buckets), from any thread; null drops the reports. Set by the manager.
    virtual void SetEventSink(std::function<void(EngineEvent)>) {}
    // Checks every piece again, hashing each, and restarts at the first
    // bucket.
    virtual void Recheck(const libtorrent::torrent_handle& torrent) { torrent.force_recheck(); }

    // Byte counts of the planned pieces: the library counts only the pieces
    // it is asked for now.
    struct PlannedBytes {
        std::int64_t wanted = 0;      // pieces with a planned priority
        std::int64_t had = 0;         // of those, had
        std::int64_t hadAtLevel = 0;  // of those, the ones the library now wants
    };
    virtual std::optional<PlannedBytes> Planned() const { return std::nullopt; }
    // The planned priority of every piece (0: not wanted); empty when none.
    virtual std::vector<std::uint16_t> PlannedPriorities() const { return {}; }
    // Whether a piece belongs to what may be fetched now (the current
    // bucket), for our own web seeds, which pick pieces themselves.
    virtual bool InCurrentBucket(int /*piece*/) const { return true; }
};

// The statistics logger: a session plugin that reports at intervals and once
// more at shutdown.
class StatisticsLogger {
public:
    struct Start {
        std::string localAddress;
        int interval = 0;
        int submitInterval = 0;
        std::string host;
        libtorrent::torrent_handle torrent;
        // What our direct web seeds received so far; callable from any thread.
        std::function<std::int64_t()> directPayload;
    };

    virtual ~StatisticsLogger() = default;
    virtual std::shared_ptr<libtorrent::plugin> Plugin() = 0;
    virtual void StartLogging(const Start& start) = 0;
    // Sends a report now; done runs when the answer came (from any thread).
    virtual void SubmitNow(const std::string& reason, std::function<void()> done) = 0;
};

// Payload received from direct web seeds, which the library does not count.
struct DirectPayload {
    std::int64_t total = 0;
    std::int32_t rate = 0;
};

struct EngineSeams {
    std::shared_ptr<PiecePlanner> planner;
    // Null: the planned priorities go to the library ranked onto its levels.
    std::shared_ptr<PieceScheduler> scheduler;
    std::shared_ptr<StatisticsLogger> statistics;
    // Filled by the download manager when it is made (whatever was here is
    // replaced): what our direct web seeds received, the running total and
    // the 5-second rate. Callable from any thread, also after the manager is
    // gone.
    std::function<DirectPayload()> directPayload;
    // Null: the library's own disk I/O.
    libtorrent::disk_io_constructor_type diskIo;
};

}  // namespace Engine
