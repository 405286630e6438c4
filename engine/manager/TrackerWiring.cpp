// Our own tracker client in the download manager: what each announce
// reports, and what each reply changes (peers, direct web seeds, their
// limit, the tracker conditions).

#include "engine/manager/DownloadManagerImpl.h"
#include "engine/manager/SessionSettings.h"
#include "engine/tracker/DirectSeedReconcile.h"

#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>

namespace lt = libtorrent;
using namespace Quillmar::Engine;

namespace Engine {
namespace {

// Below -1: the download loop takes no action (a reply it could not read).
constexpr int kUnreadableReply = -2;

}  // namespace

// Builds the client from the description and the current session settings, replacing the one held
// in tracker_. The three callbacks capture this, so the client may call them only while the
// manager exists.
void CDownloadManagerImpl::MakeTrackerClient(const ParsedTorrentDescription& description,
                                             std::vector<std::string> trackers) {
    // With no trackers, tracker_ keeps whatever it held before.
    if (trackers.empty()) return;
    const lt::settings_pack settings = session_->get_settings();
    TrackerClient::Options options;
    options.trackers = std::move(trackers);
    // get_best gives one 20-byte hash even for a torrent with a longer v2 hash, so the copy below
    // writes exactly 20 bytes.
    const lt::sha1_hash hash = description.Info()->info_hashes().get_best();
    std::copy(hash.begin(), hash.end(), options.infoHash.begin());
    options.peerIdPrefix = ClientFingerprint();
    options.userAgent = settings.get_str(lt::settings_pack::user_agent);
    options.numWant = settings.get_int(lt::settings_pack::num_want);
    // Forced and merely enabled incoming encryption both count as support; only the disabled
    // policy turns it off.
    options.supportCrypto = settings.get_int(lt::settings_pack::in_enc_policy) != lt::settings_pack::pe_disabled;
    // Figures and listen port are read when the client asks, not here, so an announce reports the
    // state of that moment.
    options.figures = [this] { return AnnounceFigures(); };
    options.listenPort = [this] { return static_cast<int>(session_->listen_port()); };
    options.onOutcome = [this](const AnnounceOutcome& outcome) { OnTrackerOutcome(outcome); };
    options.firstRetry = options_.trackerRetry;
    // The longest wait may not be shorter than the first: a first retry of 90 against a longest of
    // 60 raises the longest to 90.
    options.longestRetry = std::max(options_.trackerRetry, options.longestRetry);
    tracker_ = std::make_unique<TrackerClient>(std::move(options));
}

// Takes one status snapshot from the library and adds what came in outside it. Without a torrent
// the figures keep their defaults.
TrackerClient::Figures CDownloadManagerImpl::AnnounceFigures() const {
    TrackerClient::Figures figures;
    const std::optional<lt::torrent_handle> torrent = CurrentTorrent();
    if (!torrent) return figures;
    const lt::torrent_status status = torrent->status();
    figures.direct = seams_->directPayload ? seams_->directPayload().total : 0;
    figures.uploaded = status.total_payload_upload;
    // Direct payload is added on top of the library's own count: 300 bytes from the library and
    // 200 direct are reported as 500 downloaded.
    figures.downloaded = status.total_payload_download + figures.direct;
    // This is the fallback, replaced below when the scheduler has a plan. The clamp keeps the
    // figure from going negative when more is done than is wanted at present.
    figures.left = std::max<std::int64_t>(0, status.total_wanted - status.total_wanted_done);
    // The library counts only the bucket it is asked for now.
    if (seams_->scheduler)
        if (const std::optional<PieceScheduler::PlannedBytes> planned = seams_->scheduler->Planned())
            figures.left = std::max<std::int64_t>(0, planned->wanted - planned->had);
    figures.corrupt = status.total_failed_bytes;
    figures.redundant = status.total_redundant_bytes;
    return figures;
}

// Turns one announce outcome into events for the download loop. A failed announce pushes a single
// TrackerError whose code tells the kind: 200 for a failure sent by the tracker, the HTTP status
// itself, -1 when unreachable, -2 when unreadable. Only a reply goes on to change seeds and peers.
void CDownloadManagerImpl::OnTrackerOutcome(const AnnounceOutcome& outcome) {
    switch (outcome.result) {
    case AnnounceResult::Reply: break;
    case AnnounceResult::Failure: events_.Push(Events::TrackerError{200, outcome.message}); return;
    case AnnounceResult::HttpStatus: events_.Push(Events::TrackerError{outcome.statusCode, outcome.message}); return;
    case AnnounceResult::Unreachable: events_.Push(Events::TrackerError{-1, outcome.message}); return;
    case AnnounceResult::Malformed: events_.Push(Events::TrackerError{kUnreadableReply, outcome.message}); return;
    // A cancelled announce is no error, so the loop hears nothing of it.
    case AnnounceResult::Cancelled: return;
    }

    // The web seeds first: once the loop sees the reply, they are in line.
    const AnnounceReply& reply = outcome.reply;
    ReconcileDirectSeeds(reply.direct);
    if (!reply.warningMessage.empty()) events_.Push(Events::TrackerWarning{reply.warningMessage});
    events_.Push(Events::TrackerReply{outcome.trackerUrl});
    if (reply.externalIp) events_.Push(Events::ExternalAddress{reply.externalIp->to_string()});
    {
        // The lock ends with this block because ConnectTrackerPeers takes the same mutex again;
        // holding it across that call would hang on a plain mutex. The new peers replace the old
        // list, so a reply without peers empties it.
        std::lock_guard lock(trackerPeersMutex_);
        trackerPeers_ = reply.peers;
    }
    ConnectTrackerPeers();
}

void CDownloadManagerImpl::ConnectTrackerPeers() {
    const std::optional<lt::torrent_handle> torrent = CurrentTorrent();
    // The stored peers stay in place when there is no torrent yet or peer-to-peer is off, so a
    // later call can still connect them.
    if (!torrent || !engineSettings_.enableP2P) return;
    std::lock_guard lock(trackerPeersMutex_);
    for (const lt::tcp::endpoint& peer : trackerPeers_) torrent->connect_peer(peer, lt::peer_info::tracker);
}

// Applies the direct part of a reply: first the limit, then the differences between the seeds in
// use and those the reply calls for.
void CDownloadManagerImpl::ReconcileDirectSeeds(const DirectReply& direct) {
    // The limit is taken even when there is no direct seed object to update; a threshold of 0 or
    // less leaves the present one.
    if (direct.threshold > 0) engineSettings_.webSeedDownloadLimit = direct.threshold;
    if (!directSeeds_ || !description_) return;
    const DescriptionKeys& keys = description_->Keys();
    std::vector<std::string> descriptionUrls;
    for (const DirectSeed& seed : keys.directSeeds) descriptionUrls.push_back(seed.url);

    const std::vector<std::string> current = directSeeds_->SeedUrls();
    // The qualified name is needed: inside this class the plain name finds the member function and
    // hides the free one.
    const SeedChanges changes = Quillmar::Engine::ReconcileDirectSeeds(current, direct, descriptionUrls, seedOrder_);
    // Removal comes before adding, so an address in both lists ends up added again rather than
    // dropped.
    for (const std::string& url : changes.remove) directSeeds_->RemoveSeed(url);
    SeedHeaders headers;
    if (!keys.cookie.empty()) headers.emplace_back("Cookie", keys.cookie);
    for (const std::string& url : changes.add) directSeeds_->AddSeed(url, headers);
}

}  // namespace Engine
