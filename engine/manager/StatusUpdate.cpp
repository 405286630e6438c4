// The once-a-second status record, completion and the finished-piece list.

#include "common/sysinfo/NetworkInfo.h"
#include "engine/manager/DownloadManagerImpl.h"

#include <libtorrent/torrent_status.hpp>

namespace lt = libtorrent;

namespace Engine {

void CDownloadManagerImpl::UpdateStatus() {
    const std::optional<lt::torrent_handle> torrent = CurrentTorrent();
    if (!torrent) return;

    const DirectPayload direct = seams_->directPayload();
    TorrentFigures figures = FiguresOf(torrent->status(), direct.total, direct.rate);
    if (seams_->scheduler) {
        if (const std::optional<PieceScheduler::PlannedBytes> planned = seams_->scheduler->Planned())
            ApplyPlannedBytes(figures, planned->wanted, planned->had, planned->hadAtLevel);
    }
    const bool offline = options_.isOffline ? options_.isOffline() : Quillmar::App::IsOffline();
    UpdateNetworkFlags(conditions_, figures, offline, config_.IsP2PEnabled());

    Download::DownloadStatusHolder holder;
    holder.Create();
    Download::DownloadStatus& record = *holder.Get();

    const bool allPlannedHad = !seams_->scheduler || seams_->scheduler->AllPlannedHad();
    if (!completionNotified_ && MapTorrentState(figures.state) == Download::kStateDownloadComplete && allPlannedHad) {
        completionNotified_ = true;
        if (tracker_) tracker_->Completed();
        host_.NotifyUI(kEventDownloadFinished, 0);
    }

    StatusContext context;
    context.running = running_;
    context.backgroundProfile = host_.UseBackgroundProfile();
    context.peerIdText = peerIdText_;
    context.infoHashText = infoHashText_;
    context.torrentName = torrentName_;
    context.savePath = savePath_;
    context.localAddress = localAddress_;
    context.externalAddress = externalAddress_;
    // The listen sockets open after the loop applied its settings, which the
    // session does on its own thread: ask again until a port is known.
    if (listenPort_ == 0) listenPort_ = session_->listen_port();
    context.listenPort = listenPort_;
    context.pieceCount = static_cast<std::int32_t>(pieceCount_);
    context.finishedPieces = finishedPieces_;
    context.conditions = conditions_;
    FillStatusRecord(record, figures, context, Texts());

    std::vector<lt::peer_info> peers;
    torrent->get_peer_info(peers);
    // Our own web seeds are not the library's peers; they follow its own.
    if (directSeeds_)
        for (lt::peer_info& peer : directSeeds_->Peers()) peers.push_back(std::move(peer));
    FillPeerList(peers, record, context.pieceCount, Texts());
    host_.ForwardStatusToLauncher(figures.totalWantedDone, figures.totalWanted, figures.payloadDownloadRate);

    host_.ReportAgentProgress(record);
    host_.PublishStatus(holder);
}

void CDownloadManagerImpl::OnTorrentFinished() {
    if (completionNotified_) return;
    // The library also reports "finished" while a priority bucket is closed.
    if (seams_->scheduler && !seams_->scheduler->AllPlannedHad()) return;
    completionNotified_ = true;
    if (tracker_) tracker_->Completed();
    UpdateStatus();
    host_.NotifyUI(kEventDownloadFinished, 0);
}

void CDownloadManagerImpl::CollectFinishedPieces() {
    const std::optional<lt::torrent_handle> torrent = CurrentTorrent();
    if (!torrent) return;
    // The library's levels leave out pieces outside the current bucket;
    // whether a piece is wanted at all is the plan's answer.
    std::vector<lt::download_priority_t> priorities;
    const std::vector<std::uint16_t> planned =
        seams_->scheduler ? seams_->scheduler->PlannedPriorities() : std::vector<std::uint16_t>{};
    if (planned.empty()) {
        priorities = torrent->get_piece_priorities();
    } else {
        for (const std::uint16_t p : planned) priorities.push_back(p == 0 ? lt::dont_download : lt::default_priority);
    }
    const lt::torrent_status status = torrent->status(lt::torrent_handle::query_pieces);
    AppendFinishedPieces(status.pieces, priorities, finishedPieces_);
}

}  // namespace Engine
