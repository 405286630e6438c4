/*
 * Owns the session and the objects around it, and carries a download from description to running
 * torrent. The constructor makes a paused session, AddTorrent puts a paused torrent into it with
 * its web seeds, tracker client and piece priorities, and Start launches the thread whose loop
 * resumes both. Library threads and helpers do not act on this object directly but push into
 * events_, which the loop drains. Torrents are guarded by torrentsMutex_ and the named pauses by
 * pauseMutex_; the destructor waits for the loop before members go.
 */
#include "engine/manager/DownloadManagerImpl.h"

#include "common/sysinfo/NetworkInfo.h"
#include "engine/api/StorageAbortFlag.h"
#include "engine/manager/LoopRules.h"
#include "engine/manager/P2PGate.h"
#include "engine/manager/PiecePriorities.h"
#include "engine/manager/SessionSettings.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/extensions/smart_ban.hpp>
#include <libtorrent/extensions/ut_pex.hpp>
#include <libtorrent/session_params.hpp>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace lt = libtorrent;

namespace Engine {

// A null seams pointer becomes an empty set, so the rest of the class tests single seams and never
// seams_ itself.
CDownloadManagerImpl::CDownloadManagerImpl(DownloadHost& host, ManagerOptions options,
                                           std::shared_ptr<EngineSeams> seams)
    : host_(host),
      config_(options.config ? *options.config : Quillmar::App::ProcessSettings()),
      options_(std::move(options)),
      seams_(seams ? std::move(seams) : std::make_shared<EngineSeams>()) {
    // Set before any thread that may read it starts.
    seams_->directPayload = [meter = directPayload_] { return DirectPayload{meter->Total(), meter->Rate()}; };
    lt::session_params params(InitialSessionSettings(options_.network));
    // Only the extensions the download uses: peer exchange and smart ban, no
    // metadata exchange (the description always carries the metadata).
    params.extensions.clear();
    // The session takes its disk back end from the parameters when it is constructed, so this
    // cannot be moved below that.
    ChooseDiskIo(params);
    session_ = std::make_unique<lt::session>(std::move(params));
    // Session extensions attach to torrents added afterwards, so all of them are registered here,
    // ahead of any AddTorrent.
    session_->add_extension(&lt::create_ut_pex_plugin);
    session_->add_extension(&lt::create_smart_ban_plugin);

    idleMonitor_ = host_.CreateIdleMonitor();
    // Nothing transfers before the download loop resumes the session.
    session_->pause();
    if (seams_->statistics) session_->add_extension(seams_->statistics->Plugin());
    session_->add_extension(MakeP2PGate(engineSettings_.enableP2P));
    if (seams_->scheduler)
        seams_->scheduler->SetEventSink([this](EngineEvent event) { events_.Push(std::move(event)); });
    localAddress_ = options_.localAddress ? options_.localAddress() : Quillmar::App::GetLocalIpAddress();
}

CDownloadManagerImpl::~CDownloadManagerImpl() {
    // The download thread uses this object until it ends.
    running_ = false;
    // loopEnded_ is set only when a thread was really started; without one there is nothing to
    // wait for.
    if (loopEnded_) loopEnded_->Wait();
    // The tracker client reports into members that go before it does (when
    // the loop ended without removing the torrent, or never ran).
    if (tracker_) tracker_->Halt();
    // The session's threads may still report while it closes; the queue
    // goes before the session does.
    if (seams_->scheduler) seams_->scheduler->SetEventSink(nullptr);
}

// Formats twice: once without a buffer to learn the length, once into a string of that size. Text
// of any length fits; an empty result or a format error logs nothing.
void CDownloadManagerImpl::Log(const char* format, ...) {
    if (!options_.log) return;
    va_list args;
    va_start(args, format);
    va_list measure;
    // The measuring call uses up its argument list, so it works on a copy and the second call gets
    // the original.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length > 0) {
        // One more than the text, for the terminating zero that vsnprintf writes; the resize below
        // drops it again.
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(length));
        options_.log(text);
    }
    va_end(args);
}

void CDownloadManagerImpl::ReportError(int error) { host_.NotifyUI(kEventReportError, error); }

const StatusTexts& CDownloadManagerImpl::Texts() const { return options_.texts ? *options_.texts : EmptyStatusTexts(); }

void CDownloadManagerImpl::ApplySettings() {
    const SessionSettings settings = BuildSessionSettings(config_);
    // Kept for SetEnableP2P, which builds its settings from it without reading the configuration
    // again.
    connectionSpeed_ = settings.connectionSpeed;
    ApplySessionSettings(*session_, settings, engineSettings_);
}

// Returns a copy of the handle of the torrent added last. The lock is gone when the caller uses
// it, so slow handle calls do not hold up other threads.
std::optional<lt::torrent_handle> CDownloadManagerImpl::CurrentTorrent() const {
    std::lock_guard lock(torrentsMutex_);
    if (torrents_.empty()) return std::nullopt;
    return torrents_.back();
}

// Returns false for a description of another type, when the host gives no save path, or when the
// library refuses the torrent. In these cases no handle is stored and description_ is unchanged,
// but the settings, piece count and possibly the display name are already those of the new
// attempt.
bool CDownloadManagerImpl::AddTorrent(std::shared_ptr<TorrentDescription> description,
                                      const std::string& priorityFile) {
    auto parsed = std::dynamic_pointer_cast<ParsedTorrentDescription>(description);
    if (!parsed) return false;

    ApplySettings();
    pieceCount_ = parsed->Info()->num_pieces();

    lt::add_torrent_params params;
    params.ti = parsed->Info();
    // Added paused and not auto-managed, so that it stays paused until the
    // download loop resumes it.
    params.flags |= lt::torrent_flags::paused;
    params.flags &= ~lt::torrent_flags::auto_managed;

    ChooseDisplayName(*parsed);
    std::string savePath;
    if (!host_.ChooseSavePathFor(savePath, parsed->Keys().choosePath, parsed->InfoHashHex())) return false;
    params.save_path = savePath;

    RegisterStorage(*parsed);
    // The trackers are ours to announce to; the library gets none.
    std::vector<std::string> trackers = parsed->AnnounceUrls();
    parsed->Info()->clear_trackers();
    lt::error_code error;
    lt::torrent_handle handle = session_->add_torrent(std::move(params), error);
    if (error) {
        Log("Could not add the torrent: %s\n", error.message().c_str());
        return false;
    }
    {
        std::lock_guard lock(torrentsMutex_);
        torrents_.push_back(handle);
    }
    // Must come before the next call, which moves the tracker list away.
    MakeDirectSeeds(handle, *parsed, !trackers.empty());
    MakeTrackerClient(*parsed, std::move(trackers));
    // Set before the priorities are applied, since ApplyPiecePriorities reads description_ and not
    // a parameter.
    description_ = std::move(parsed);
    ApplyPiecePriorities(priorityFile);
    return true;
}

void CDownloadManagerImpl::MakeDirectSeeds(const lt::torrent_handle& torrent,
                                           const ParsedTorrentDescription& description, bool hasTrackers) {
    const DescriptionKeys& keys = description.Keys();
    // A tracker's reply may name direct seeds too.
    if (keys.directSeeds.empty() && !hasTrackers) return;
    Quillmar::Engine::DirectSeedPool::Torrent target;
    target.handle = torrent;
    target.info = description.Info();
    // One flag per file, in the order of the description: types "alignment" and "data" give true,
    // false.
    for (const Quillmar::Engine::FileKeys& file : keys.files) target.alignment.push_back(file.type == "alignment");

    // Read back from the session, so that our web seeds use the same user agent and retry wait as
    // the library.
    const lt::settings_pack settings = session_->get_settings();
    Quillmar::Engine::DirectSeedPool::Options options;
    options.userAgent = settings.get_str(lt::settings_pack::user_agent);
    options.reportDownloads = settings.get_bool(lt::settings_pack::report_web_seed_downloads);
    options.retryWait = settings.get_int(lt::settings_pack::urlseed_wait_retry);
    // The callbacks hold the scheduler by shared pointer and so keep it alive. Without a scheduler
    // both stay empty.
    if (const std::shared_ptr<PieceScheduler> scheduler = seams_->scheduler) {
        options.plannedPriorities = [scheduler] { return scheduler->PlannedPriorities(); };
        options.mayFetch = [scheduler](int piece) { return scheduler->InCurrentBucket(piece); };
    }
    // Queued and not handled here, so that conditions and log are dealt with in the download loop.
    options.onError = [this](const std::string& url, const std::string& message) {
        events_.Push(Events::WebSeedError{url, message});
    };
    options.payload = directPayload_;
    directSeeds_ =
        std::make_unique<Quillmar::Engine::DirectSeedPool>(std::move(target), std::move(options), engineSettings_);
    for (const Quillmar::Engine::DirectSeed& seed : keys.directSeeds)
        directSeeds_->AddSeed(seed.url, seed.extraHeaders);
}

// The first non-empty of label, launch target and Mac launch target wins. With all three empty it
// is the name of the file at byte 0, and the torrent's own name remains only if there are no
// files.
void CDownloadManagerImpl::ChooseDisplayName(const ParsedTorrentDescription& description) {
    const lt::torrent_info& info = *description.Info();
    displayName_ = info.name();
    const DescriptionKeys& keys = description.Keys();
    for (const std::string* candidate : {&keys.downloadLabel, &keys.launchTarget, &keys.macLaunchTarget}) {
        if (!candidate->empty()) {
            displayName_ = *candidate;
            return;
        }
    }
    const lt::file_storage& files = info.files();
    if (files.num_files() > 0) displayName_ = std::string(files.file_name(files.file_index_at_offset(0)));
}

void CDownloadManagerImpl::ApplyPiecePriorities(const std::string& priorityFile) {
    PiecePlanner* planner = seams_->planner.get();
    const std::optional<lt::torrent_handle> torrent = CurrentTorrent();
    if (!planner || !torrent) return;

    planner->LoadPriorityList(priorityFile);
    planner->Init(*torrent, *description_, [this](std::span<const std::string> tags) { return IsEntryAccepted(tags); });
    std::vector<std::uint16_t> priorities = planner->GetPiecePriorities();
    if (PieceScheduler* scheduler = seams_->scheduler.get()) {
        scheduler->SetPriorities(*torrent, std::move(priorities));
        // Each threshold lies one above a class limit: limits of 100 and 200 give 101 and 201. The
        // priorities go first, so the buckets are cut from the new list.
        scheduler->SetThresholds(*torrent, {planner->ClassLimit(2) + 1, planner->ClassLimit(4) + 1});
    } else {
        // Without a scheduler the 16-bit priorities are first reduced to the levels the library
        // knows.
        torrent->prioritize_pieces(RankPiecePriorities(priorities));
    }
}

void CDownloadManagerImpl::Start() {
    // The exchange lets one caller through, so a second Start while running does not make a second
    // thread.
    if (running_.exchange(true)) return;
    // The thread holds its own reference, since the destructor may wake and free this object while
    // Set is still returning.
    auto ended = std::make_shared<Completion>();
    const bool started = host_.StartApplicationThread(
        [this, ended] {
            const int result = RunDownloaderThread();
            ended->Set();  // the last use of this object on the thread
            return result;
        },
        kThreadName);
    if (started)
        loopEnded_ = std::move(ended);
    else
        running_ = false;
}

// With wait set it must not be called on the download thread, which would then wait for its own
// end. The storage flag is raised first, so that storage work can stop before the loop is waited
// for.
void CDownloadManagerImpl::Abort(bool wait) {
    SetStorageAbortFlag();
    running_ = false;
    if (wait && loopEnded_) loopEnded_->Wait();
}

void CDownloadManagerImpl::SetEnableP2P(bool enable) {
    if (!session_) return;
    // Changed before the settings go out, so that the tracker's peers below are handled with the
    // new value.
    engineSettings_.enableP2P = enable;
    // Outgoing connections stop or start now; existing BitTorrent
    // connections go at the torrent's next tick.
    session_->apply_settings(P2PSettings(enable, connectionSpeed_.load()));
    // The peers the tracker named while it was off are known only to us.
    if (enable) ConnectTrackerPeers();
}

void CDownloadManagerImpl::Recheck() {
    const std::optional<lt::torrent_handle> torrent = CurrentTorrent();
    if (!torrent) return;
    // The scheduler has to reset its buckets along with the check, so it starts the recheck
    // itself.
    if (seams_->scheduler)
        seams_->scheduler->Recheck(*torrent);
    else
        torrent->force_recheck();
}

void CDownloadManagerImpl::PauseTorrentSession() {
    session_->pause();
    // Our web seeds transfer outside the session, so its pause does not reach them.
    if (directSeeds_) directSeeds_->SetPaused(true);
}

void CDownloadManagerImpl::Resume() {
    // A session the tracker refused stays stopped.
    if (sessionAborted_) return;
    session_->resume();
    if (const std::optional<lt::torrent_handle> torrent = CurrentTorrent()) torrent->resume();
    if (directSeeds_) directSeeds_->SetPaused(false);
}

std::string CDownloadManagerImpl::GetDisplayName() const { return displayName_; }

std::string CDownloadManagerImpl::GetInfoHashHex() const {
    return description_ ? description_->InfoHashHex() : std::string();
}

// Before a torrent is added this gives the default of an empty set of keys, as GetAutoLaunch does.
int CDownloadManagerImpl::GetDownloadType() const {
    return description_ ? description_->Keys().downloadType : DescriptionKeys{}.downloadType;
}

int CDownloadManagerImpl::GetAutoLaunch() const {
    return description_ ? description_->Keys().autolaunch : DescriptionKeys{}.autolaunch;
}

std::string CDownloadManagerImpl::GetLaunchTarget() const {
    return description_ ? description_->Keys().launchTarget : std::string();
}

void CDownloadManagerImpl::AddAcceptedTags(const std::vector<std::string>& tags) { acceptedTags_->AddAll(tags); }

bool CDownloadManagerImpl::IsEntryAccepted(std::span<const std::string> tags) const {
    return acceptedTags_->AcceptsAll(tags);
}

bool CDownloadManagerImpl::HasPausedSessions() const {
    std::lock_guard lock(pauseMutex_);
    return paused_;
}

// Pauses are kept by name, not counted: pausing "a" twice only renews its time, and one
// ResumeSession("a") lifts it. paused_ stays true until the last name is gone.
void CDownloadManagerImpl::PauseSession(const std::string& name) {
    std::lock_guard lock(pauseMutex_);
    pausedSessions_[name] = NowMilliseconds();
    paused_ = !pausedSessions_.empty();
}

void CDownloadManagerImpl::ResumeSession(const std::string& name) {
    std::lock_guard lock(pauseMutex_);
    // Erasing an unknown name changes nothing, so a resume without a pause does no harm.
    pausedSessions_.erase(name);
    paused_ = !pausedSessions_.empty();
}

}  // namespace Engine
