#pragma once
// The statistics logger: a session plugin that, once started, writes one
// item of transfer counters every few ticks into a report and uploads the
// report every so many ticks and once more at shutdown (s3_logger).
//
// The tick counts are the configured ones; one tick is 100 ms of real time,
// the session tick the intervals were chosen for (items every second and an
// upload every 36 s with the defaults 10 and 360). The library calls on_tick
// about once a second; each call runs the ticks that have passed since the
// last one.
//
// on_tick and on_alert run on the session's network thread, start_logging
// and submit_now on the download thread: one lock guards the report state.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <libtorrent/extensions.hpp>
#include <libtorrent/session_handle.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "engine/stats/LogCallback.h"
#include "engine/stats/SignedPut.h"
#include "engine/stats/StatsReport.h"
#include "engine/stats/s3_logger.h"

namespace Quillmar::Engine::Stats {

class quillmar_stats_logger final : public libtorrent::plugin {
public:
    using LogCallback = Stats::LogCallback;
    using SubmitCallback = s3_logger::SubmitCallback;
    // Milliseconds on a monotonic clock.
    using Clock = std::function<std::int64_t()>;

    static constexpr std::int64_t kTickMilliseconds = 100;
    // Ticks run at most by one on_tick (5 s): a longer stall (a suspended
    // machine) is not caught up with a burst of items and uploads.
    static constexpr std::uint64_t kMaxTicksPerCall = 50;

    struct Settings {
        std::string storageHost;
        std::string bucket;
        StorageCredentials credentials;
        std::string osDescription;
        std::string process;
        std::string build;
    };

    // An empty clock is the engine's.
    quillmar_stats_logger(Settings settings, std::shared_ptr<LogCallback> log, Clock clock = {});

    libtorrent::feature_flags_t implemented_features() override;
    void added(libtorrent::session_handle const& session) override;
    void on_alert(libtorrent::alert const* alert) override;
    void on_tick() override;

    // Starts reporting on the torrent with the intervals in ticks (0 turns
    // items or uploads off). `directPayload` gives the bytes our own web
    // seeds received (null: 0). Call it where the session may be asked
    // synchronously (not on the network thread).
    void start_logging(const std::string& localAddress, int loggingInterval, int submitInterval,
                       const std::string& storageHost, const libtorrent::torrent_handle& torrent,
                       std::function<std::int64_t()> directPayload);
    // Closes and uploads the report now; the callback comes once the reply
    // was handled (at once when nothing is sent). The last upload: logging
    // ends with it.
    void submit_now(const std::string& reason, SubmitCallback callback);

private:
    struct SessionFigures {
        std::int64_t downloaded = 0;
        std::int64_t uploaded = 0;
        std::int64_t peers = 0;
        std::int64_t failedBytes = 0;
    };

    void Tick(std::int64_t now);
    void AppendItem(std::int64_t now);
    void Submit(const std::string& reason, SubmitCallback callback);

    const Settings settings_;
    const std::shared_ptr<LogCallback> log_;
    const Clock clock_;
    libtorrent::session_handle session_;

    std::mutex mutex_;
    bool running_ = false;
    std::string storageHost_;
    std::optional<TickSchedule> schedule_;
    std::int64_t origin_ = 0;  // the clock when logging started
    std::optional<StatsReport> report_;
    std::shared_ptr<s3_logger> uploader_;
    std::function<std::int64_t()> directPayload_;
    SessionFigures figures_;
    std::string externalAddress_ = "0.0.0.0";
};

}  // namespace Quillmar::Engine::Stats
