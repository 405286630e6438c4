// The download loop: start-up, the once-a-second round, alert handling and
// the wind-down.

#include "engine/manager/AlertTranslation.h"
#include "engine/manager/DownloadManagerImpl.h"
#include "engine/manager/LoopRules.h"
#include "engine/manager/SessionSettings.h"

#include <libtorrent/alert.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/torrent_status.hpp>

#include <cstdio>
#include <exception>
#include <random>

namespace lt = libtorrent;

namespace Engine {
namespace {

// Compared byte for byte with the tracker's failure text in HandleEvent, so a change of wording
// here also changes which replies stop the session.
constexpr const char* kRefusalText = "Requested download is not authorized for use with this tracker.";
// Upper bounds for the wind-down: a silent statistics host or tracker delays the end of the
// thread, but does not block it.
constexpr std::chrono::milliseconds kShutdownReportWait{4000};
constexpr std::chrono::milliseconds kStoppedAnnounceWait{2000};
// "Download not authorized"; a tracker reply clears it.
constexpr std::int32_t kConditionNotAuthorized = 12;

// Joins the lambdas' call operators in one object, so that std::visit picks the handler by the
// event's type. An event type that no handler takes does not compile.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

// In background mode the thread first blocks in the host's wait, so neither the session nor the
// torrent is resumed before that returns.
int CDownloadManagerImpl::RunDownloaderThread() {
    if (host_.IsBackgroundMode()) host_.WaitForGameThenNotify();
    Run();
    return 0;
}

// Settings and texts come before the resume, so that the first transfers already run with the
// right ports and alert mask. An exception ends the loop and skips what is left of the try block,
// the removal of the torrents included; the destructor then deals with the tracker client that is
// still there.
void CDownloadManagerImpl::Run() {
    if (host_.IsBackgroundMode() && idleMonitor_) idleMonitorOpen_ = idleMonitor_->Open();
    try {
        lt::settings_pack start = ListenSettings(options_.network.listenAddresses, config_.GetListenPortRange());
        start.set_int(lt::settings_pack::alert_mask,
                      static_cast<int>(static_cast<std::uint32_t>(LoopAlertCategories())));
        session_->apply_settings(std::move(start));
        StartStatistics();
        FillLoopTexts();

        // Both were paused separately, the session in the constructor and the torrent by its add
        // flags, so both need a resume.
        session_->resume();
        if (const std::optional<lt::torrent_handle> torrent = CurrentTorrent()) torrent->resume();
        if (directSeeds_) directSeeds_->Start();
        if (tracker_) tracker_->Start();
        std::uint32_t last = NowMilliseconds();

        while (running_ && host_.IsAppRunning()) {
            const std::uint32_t now = NowMilliseconds();
            // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFF00
            // to 0x200 it gives 0x300, or 768 ms.
            std::uint32_t elapsed = now - last;
            if (elapsed >= 1000) {
                UpdateStatus();
                if (!completionNotified_) host_.KeepSystemAwake();
                if (host_.IsBackgroundMode()) SampleIdle();
                last = now;
                // The new second began at now, so what has elapsed of it is the time the round
                // itself took. A round of 30 ms leaves 30 here, and the wait below is worked out
                // from that.
                elapsed = NowMilliseconds() - now;
            }
            ProcessAlerts(std::chrono::milliseconds(AlertWaitMilliseconds(elapsed)));
            // Read and cleared in one step before the settings are applied, so a request that
            // arrives during ApplySettings is kept for the next pass.
            if (settingsRebuildRequested_.exchange(false, std::memory_order_relaxed)) reapplySettings_ = true;
            if (reapplySettings_) {
                ApplySettings();
                reapplySettings_ = false;
            }
        }

        // The last report goes out while the torrent is still in the session, since the logger was
        // given its handle.
        SubmitShutdownStatistics();
        RemoveTorrents();
    } catch (const std::exception& e) {
        std::printf("Caught torrent library exception: '%s'\n", e.what());
    }
    // Outside the try block, so that the monitor is closed after an exception too.
    if (idleMonitorOpen_) {
        idleMonitor_->Close();
        idleMonitorOpen_ = false;
    }
}

void CDownloadManagerImpl::FillLoopTexts() {
    const StatusTexts& texts = Texts();
    // The library makes a fresh peer id per connection; the one the tracker
    // knows us by is our tracker client's, else what is ours in every
    // connection is the client prefix.
    const std::string peerId =
        tracker_ ? std::string(tracker_->PeerId().begin(), tracker_->PeerId().end()) : ClientFingerprint();
    peerIdText_ = texts.FormatPeerIDInfo(texts.EscapeText(peerId));
    if (const std::optional<lt::torrent_handle> torrent = CurrentTorrent()) {
        infoHashText_ = texts.FormatDownloadHashInfo(GetInfoHashHex());
        // The flags limit the query to the two fields read below.
        const lt::torrent_status status =
            torrent->status(lt::torrent_handle::query_name | lt::torrent_handle::query_save_path);
        torrentName_ = status.name;
        savePath_ = status.save_path;
    }
    listenPort_ = session_->listen_port();
}

// Logging starts only with a logger, a host name and a draw that selects this run. In the other
// cases statisticsRunning_ stays false, which also turns off the report at shutdown.
void CDownloadManagerImpl::StartStatistics() {
    StatisticsLogger* statistics = seams_->statistics.get();
    if (!statistics) return;
    const Quillmar::App::StatisticsSettings settings = config_.GetStatisticsSettings();
    if (settings.host.empty()) return;
    std::mt19937 random(NowMilliseconds());
    const int draw = std::uniform_int_distribution<int>(0, 32767)(random);
    if (!StatisticsSelected(settings.host, draw, settings.percentage)) return;
    StatisticsLogger::Start start;
    start.localAddress = localAddress_;
    start.interval = settings.interval;
    start.submitInterval = settings.submitInterval;
    start.host = settings.host;
    if (const std::optional<lt::torrent_handle> torrent = CurrentTorrent()) start.torrent = *torrent;
    // The lambda keeps its own copy of the function, so it does not reach back into this object or
    // into directSeeds_, which is reset before the torrent is removed.
    start.directPayload = [direct = seams_->directPayload] { return direct().total; };
    statistics->StartLogging(start);
    statisticsRunning_ = true;
}

void CDownloadManagerImpl::SubmitShutdownStatistics() {
    if (!statisticsRunning_) return;
    // Shared, since the answer may come after we stopped waiting.
    auto answered = std::make_shared<Completion>();
    seams_->statistics->SubmitNow("shutdown", [answered] { answered->Set(); });
    // The result is ignored: answered or not, the wind-down goes on after at most 4 seconds.
    answered->WaitFor(kShutdownReportWait);
}

void CDownloadManagerImpl::RemoveTorrents() {
    // The tracker learns that we leave; then our web seeds stop before their
    // torrent goes.
    if (tracker_) tracker_->Stop(kStoppedAnnounceWait);
    tracker_.reset();
    directSeeds_.reset();
    // Other threads may be copying a handle in CurrentTorrent. The lock is taken only now, so they
    // are not held up while the tracker client waits for its last announce.
    std::lock_guard lock(torrentsMutex_);
    // The files stay; no resume data is written.
    for (const lt::torrent_handle& torrent : torrents_) session_->remove_torrent(torrent);
    torrents_.clear();
}

// If the monitor did not open, the && keeps idleMonitor_ from being used and state stays 1;
// DecideIdleChange learns from sampled that there is no reading.
void CDownloadManagerImpl::SampleIdle() {
    int state = 1;
    const bool sampled = idleMonitorOpen_ && idleMonitor_->Update(state);
    const IdleChange change = DecideIdleChange(sampled, state, host_.IsUserIdle());
    if (change.setUserIdle) host_.SetUserIdle(*change.setUserIdle);
    // Only ever set here, not cleared, so a rebuild that is already pending is not lost.
    if (change.reapplySettings) reapplySettings_ = true;
}

// Handles the library's alerts first, then the events other threads queued. The queue is drained
// after a timeout too, so such an event waits no longer than the given time plus the alerts ahead
// of it.
void CDownloadManagerImpl::ProcessAlerts(std::chrono::milliseconds wait) {
    if (session_->wait_for_alert(wait)) {
        // The alerts belong to the session and stay valid until the next pop.
        std::vector<lt::alert*> alerts;
        session_->pop_alerts(&alerts);
        for (const lt::alert* alert : alerts) {
            if (directSeeds_) TellDirectSeeds(*alert);
            if (const std::optional<EngineEvent> event = TranslateAlert(*alert)) HandleEvent(*event);
        }
    }
    for (const EngineEvent& event : events_.Drain()) HandleEvent(event);
}

void CDownloadManagerImpl::TellDirectSeeds(const lt::alert& alert) {
    // Our web seeds learn the library's verdict on the pieces they handed
    // over: a failed one is not asked of the same connection again for a
    // while.
    if (const auto* failed = lt::alert_cast<lt::hash_failed_alert>(&alert))
        directSeeds_->OnPieceFailed(static_cast<int>(failed->piece_index));
    else if (const auto* passed = lt::alert_cast<lt::piece_finished_alert>(&alert))
        directSeeds_->OnPiecePassed(static_cast<int>(passed->piece_index));
}

// Stops transfers but not the loop, which goes on until running_ is cleared. The flag is set for
// good: HandleEvent drops later events and Resume returns at once.
void CDownloadManagerImpl::AbortSession() {
    // Aborting a 2.0 session only takes effect when the object is destroyed,
    // which happens at shutdown; pausing stops every transfer now.
    sessionAborted_ = true;
    session_->pause();
    if (tracker_) tracker_->Halt();
    if (directSeeds_) directSeeds_->SetPaused(true);
}

void CDownloadManagerImpl::HandleEvent(const EngineEvent& event) {
    // A session stopped by the tracker's refusal has nothing left to report.
    if (sessionAborted_) return;
    std::visit(
        Overloaded{
            [this](const Events::StateChanged& e) {
                // Pieces found on disk are collected when a check gives way to downloading: 1 to 3
                // and 7 to 3 do it, 2 to 3 does not.
                constexpr int kCheckingFiles = 1, kDownloading = 3, kCheckingResumeData = 7;
                if (e.current == kDownloading && (e.previous == kCheckingFiles || e.previous == kCheckingResumeData))
                    CollectFinishedPieces();
            },
            [this](const Events::TrackerError& e) {
                switch (e.statusCode) {
                case -1:
                case 0:
                    Log("Could not connect to tracker. Connection timed out.");
                    // The failure is logged either way, but counts as a condition only if no other
                    // socket reached the tracker.
                    if (!e.reachedFromAnotherSocket) conditions_.Add(Download::kConditionTrackerNotResponding);
                    break;
                case 200:
                    // A 200 with any other failure text is passed over without a log line; the
                    // exact refusal text is treated like a 404.
                    if (e.message != kRefusalText) break;
                    [[fallthrough]];
                case 404:
                    Log("%s", kRefusalText);
                    AbortSession();
                    // Goes straight to the host, so it still gets through although AbortSession
                    // has just silenced the event handling.
                    ReportError(kErrorTrackerRefused);
                    break;
                case 400:
                    Log("Received bad response from tracker. Bad request.");
                    conditions_.Add(Download::kConditionTrackerRejected);
                    break;
                case 410:
                    Log("This torrent is expired.");
                    conditions_.Add(Download::kConditionDownloadExpired);
                    break;
                default: break;
                }
            },
            [this](const Events::TrackerWarning& e) { Log("Warning from tracker: %s\n", e.message.c_str()); },
            [this](const Events::TrackerReply& e) {
                Log("Received reply from tracker: %s\n", e.url.c_str());
                // A reply proves that the tracker answers and accepts us, so these two go. The
                // rejected and expired conditions are left as they are.
                conditions_.Remove(kConditionNotAuthorized);
                conditions_.Remove(Download::kConditionTrackerNotResponding);
            },
            [this](const Events::TorrentFinished&) { OnTorrentFinished(); },
            [this](const Events::PieceFinished& e) { finishedPieces_.push_back(e.piece); },
            [this](const Events::WebSeedError& e) {
                Log("Http request error occurred (%s): %s\n", e.message.c_str(), e.url.c_str());
            },
            [this](const Events::FileError& e) {
                Log("File Error: %s\n", e.message.c_str());
                // 0 marks an error that is only logged.
                if (e.reportedError != 0) ReportError(e.reportedError);
            },
            [this](const Events::ExternalAddress& e) { externalAddress_ = e.address; },
            [this](const Events::ListenFailed&) { conditions_.Add(Download::kConditionListenFailed); },
            // The download loop takes no action on these; the log keeps them.
            [this](const Events::PiecePrioritiesChanged& e) { Log("%s\n", e.message.c_str()); },
            [this](const Events::PriorityBucketComplete& e) { Log("%s\n", e.message.c_str()); },
            [this](const Events::PiecesRebuilt& e) {
                Log("piece_picker::update_pieces boundary size: %u\n", static_cast<unsigned>(e.boundarySize));
            },
            [this](const Events::PortMapError&) {
                // A failed port mapping says nothing new when there is no internet at all, and in
                // download mode 1 it is not recorded either.
                if (!conditions_.Contains(Download::kConditionNoInternet) && host_.GetDownloadMode() != 1)
                    conditions_.Add(Download::kConditionPortMappingFailed);
            },
        },
        event);
}

}  // namespace Engine
