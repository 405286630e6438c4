#pragma once
// The download manager's implementation: the one session of the process, the
// current torrent, the download loop and the status it publishes.

#include "common/config/SettingsReader.h"
#include "common/status/DownloadStatus.h"
#include "engine/api/DownloadManager.h"
#include "engine/description/ParsedTorrentDescription.h"
#include "engine/manager/Completion.h"
#include "engine/manager/EngineEvent.h"
#include "engine/manager/EngineSeams.h"
#include "engine/manager/EngineSettings.h"
#include "engine/manager/ManagerOptions.h"
#include "engine/manager/StatusCollection.h"
#include "engine/planner/TagFilter.h"
#include "engine/storage/StorageRegistry.h"
#include "engine/tracker/AnnounceOutcome.h"
#include "engine/tracker/TrackerClient.h"
#include "engine/webseeds/DirectSeedPool.h"

#include <libtorrent/alert.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace Engine {

class CDownloadManagerImpl {
public:
    static constexpr const char* kThreadName = "Run Downloader Thread (StartSessions)";

    CDownloadManagerImpl(DownloadHost& host, ManagerOptions options, std::shared_ptr<EngineSeams> seams);
    ~CDownloadManagerImpl();
    CDownloadManagerImpl(const CDownloadManagerImpl&) = delete;
    CDownloadManagerImpl& operator=(const CDownloadManagerImpl&) = delete;

    bool AddTorrent(std::shared_ptr<TorrentDescription> description, const std::string& priorityFile);
    void Start();
    void Abort(bool wait);
    void SetEnableP2P(bool enable);
    // Any thread: the loop rebuilds and applies the settings on its next round.
    void RequestSettingsRebuild() { settingsRebuildRequested_.store(true, std::memory_order_relaxed); }
    void PauseTorrentSession();
    void Resume();
    // Checks every piece of the current torrent again, hashing each, and
    // restarts the priority buckets at the first one.
    void Recheck();

    std::string GetDisplayName() const;
    std::string GetInfoHashHex() const;
    int GetDownloadType() const;
    int GetAutoLaunch() const;
    std::string GetLaunchTarget() const;

    // Any thread (the launcher channel's reader among them).
    void AddAcceptedTags(const std::vector<std::string>& tags);
    bool IsEntryAccepted(std::span<const std::string> tags) const;
    bool HasPausedSessions() const;
    void PauseSession(const std::string& name);
    void ResumeSession(const std::string& name);

    // The download thread's body: the loop, after waiting for the game in
    // background mode.
    int RunDownloaderThread();
    // The download loop; returns when it ends.
    void Run();
    // Waits at most `wait` for the first alert, then handles every queued
    // alert and our own engine events, in order.
    void ProcessAlerts(std::chrono::milliseconds wait);
    // The reaction to one alert or engine event.
    void HandleEvent(const EngineEvent& event);
    // Builds and publishes one status record.
    void UpdateStatus();
    void OnTorrentFinished();
    void CollectFinishedPieces();

    libtorrent::session& Session() { return *session_; }
    EngineSettings& Settings() { return engineSettings_; }
    EngineEventQueue& EventQueue() { return events_; }
    // The current torrent: the last one added.
    std::optional<libtorrent::torrent_handle> CurrentTorrent() const;
    // True once the tracker refused the download: the session is stopped for
    // good and further alerts change nothing.
    bool IsSessionAborted() const { return sessionAborted_; }
    // Read on the download thread (or while no loop runs).
    const Download::DownloadConditions& Conditions() const { return conditions_; }
    const std::vector<std::int32_t>& FinishedPieces() const { return finishedPieces_; }

private:
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void ReportError(int error);
    void ApplySettings();
    void ChooseDisplayName(const ParsedTorrentDescription& description);
    // The session's disk layer: our own storage, unless a seam gives another.
    void ChooseDiskIo(libtorrent::session_params& params);
    // Tells our storage about the torrent before the session adds it.
    void RegisterStorage(const ParsedTorrentDescription& description);
    void ApplyPiecePriorities(const std::string& priorityFile);
    // Our own web seeds for the torrent's direct-download addresses.
    void TellDirectSeeds(const libtorrent::alert& alert);
    void MakeDirectSeeds(const libtorrent::torrent_handle& torrent, const ParsedTorrentDescription& description,
                         bool hasTrackers);
    // Our own tracker client for the description's trackers; the library
    // itself is given none.
    void MakeTrackerClient(const ParsedTorrentDescription& description, std::vector<std::string> trackers);
    Quillmar::Engine::TrackerClient::Figures AnnounceFigures() const;
    // On the tracker client's thread.
    void OnTrackerOutcome(const Quillmar::Engine::AnnounceOutcome& outcome);
    void ReconcileDirectSeeds(const Quillmar::Engine::DirectReply& direct);
    // Hands the peers of the tracker's last reply to the session, unless
    // peer-to-peer is off.
    void ConnectTrackerPeers();
    void FillLoopTexts();
    void StartStatistics();
    void SubmitShutdownStatistics();
    void RemoveTorrents();
    void SampleIdle();
    void AbortSession();
    const StatusTexts& Texts() const;

    DownloadHost& host_;
    const Quillmar::App::SettingsReader& config_;
    ManagerOptions options_;
    std::shared_ptr<EngineSeams> seams_;

    std::atomic<bool> running_{false};
    mutable std::mutex pauseMutex_;
    std::map<std::string, std::uint32_t> pausedSessions_;
    bool paused_ = false;

    std::string displayName_;
    EngineSettings engineSettings_;
    // The configured connection rate, used while peer-to-peer is on.
    std::atomic<int> connectionSpeed_{0};
    // Where our storage finds each torrent's description; null with a disk seam.
    std::shared_ptr<Quillmar::Torrent::Rasterbar::StorageRegistry> storageRegistry_;
    std::unique_ptr<libtorrent::session> session_;
    std::atomic<bool> sessionAborted_{false};
    std::int64_t pieceCount_ = 0;
    mutable std::mutex torrentsMutex_;
    std::vector<libtorrent::torrent_handle> torrents_;
    std::shared_ptr<ParsedTorrentDescription> description_;
    // Goes before the session does: its threads use the torrent.
    std::unique_ptr<Quillmar::Engine::DirectSeedPool> directSeeds_;
    // Goes before the web seeds do: its replies change them.
    std::unique_ptr<Quillmar::Engine::TrackerClient> tracker_;
    // The order new direct seeds are tried in (the tracker client's thread).
    std::mt19937 seedOrder_{std::random_device{}()};
    // The peers the tracker named last, connected when peer-to-peer comes on.
    std::mutex trackerPeersMutex_;
    std::vector<libtorrent::tcp::endpoint> trackerPeers_;
    // What our web seeds received; the seams' directPayload reads it.
    const std::shared_ptr<Quillmar::Engine::RateMeter> directPayload_ = std::make_shared<Quillmar::Engine::RateMeter>();

    std::optional<std::string> externalAddress_;
    std::string localAddress_;
    std::vector<std::int32_t> finishedPieces_;
    // Shared with the storage, which asks it when it creates its files.
    std::shared_ptr<Quillmar::Engine::TagFilter> acceptedTags_ = std::make_shared<Quillmar::Engine::TagFilter>();
    Download::DownloadConditions conditions_;
    bool completionNotified_ = false;
    bool reapplySettings_ = false;
    std::atomic<bool> settingsRebuildRequested_{false};

    std::string peerIdText_;
    std::string infoHashText_;
    std::string torrentName_;
    std::string savePath_;
    int listenPort_ = 0;

    bool statisticsRunning_ = false;
    std::unique_ptr<IdleMonitor> idleMonitor_;
    bool idleMonitorOpen_ = false;
    EngineEventQueue events_;

    // Set when the download thread has ended; null while none was started.
    std::shared_ptr<Completion> loopEnded_;
};

}  // namespace Engine
