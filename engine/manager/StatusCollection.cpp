/*
 * Turns libtorrent's torrent status and peer list, together with the payload from direct web
 * seeds, into the status record. FiguresOf takes a snapshot of the library's counters,
 * ApplyPlannedBytes may then swap its wanted figures for those of the plan, and FillStatusRecord
 * writes the result along with the caller's context. UpdateNetworkFlags works on a condition set
 * that the caller keeps between updates, while FillPeerList adds the peer rows to the same record.
 * All wording comes from the StatusTexts passed in.
 */
#include "engine/manager/StatusCollection.h"

#include "common/sysinfo/PeerSource.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace lt = libtorrent;
using Download::DownloadStatus;

namespace Engine {

// The number indexes the table directly, so the entries have to stay in the order of the library's
// state values: 3 gives downloading, 5 gives complete. Values outside the table, such as -1 or 8,
// give kStateNone.
std::int32_t MapTorrentState(int torrentState) {
    static constexpr std::int32_t kStates[] = {
        Download::kStateInitializing,      // queued for checking
        Download::kStateCheckingExisting,  // checking files
        Download::kStateDownloading,       // downloading metadata
        Download::kStateDownloading,       // downloading
        Download::kStateDownloadComplete,  // finished
        Download::kStateDownloadComplete,  // seeding
        Download::kStateInitializing,      // allocating
        Download::kStateInitializing,      // checking resume data
    };
    if (torrentState < 0 || torrentState >= static_cast<int>(std::size(kStates))) return Download::kStateNone;
    return kStates[torrentState];
}

TorrentFigures FiguresOf(const lt::torrent_status& status, std::int64_t directPayload, std::int32_t directPayloadRate) {
    TorrentFigures figures;
    figures.state = static_cast<int>(status.state);
    figures.totalWanted = status.total_wanted;
    // With 1000 of 1000 wanted bytes written but is_finished still false, the check below reports
    // 999. A torrent that wants nothing stays at 0 of 0.
    figures.totalWantedDone = status.total_wanted_done;
    // The library counts a piece as done once its blocks are written, before
    // its hash is answered; a file the piece completes is merged into place
    // only then. Until every wanted piece has passed, the download is not
    // done: a launcher told 100 % may close the program at once.
    if (!status.is_finished && figures.totalWanted > 0 && figures.totalWantedDone >= figures.totalWanted)
        figures.totalWantedDone = figures.totalWanted - 1;
    // Direct payload goes into both the all-traffic and the payload-only download figure, so the
    // two stay comparable. The upload figures come from the library alone.
    figures.totalDownloaded = status.total_download + directPayload;
    figures.totalUploaded = status.total_upload;
    figures.payloadDownloaded = status.total_payload_download + directPayload;
    figures.payloadUploaded = status.total_payload_upload;
    figures.payloadDownloadRate = status.download_payload_rate + directPayloadRate;
    figures.payloadUploadRate = status.upload_payload_rate;
    figures.directPayload = directPayload;
    return figures;
}

// The set outlives a single update, so each branch also removes what the opposite one added;
// otherwise a condition would stay after its cause is gone. Going offline drops the port mapping
// failure, and coming back online does not restore it.
void UpdateNetworkFlags(Download::DownloadConditions& conditions, const TorrentFigures& figures, bool offline,
                        bool peerToPeerEnabled) {
    conditions.SetSessionDownloaded(figures.totalDownloaded);
    conditions.SetSessionUploaded(figures.totalUploaded);
    if (offline) {
        conditions.Remove(Download::kConditionPortMappingFailed);
        conditions.Add(Download::kConditionNoInternet);
    } else {
        conditions.Remove(Download::kConditionNoInternet);
    }
    if (peerToPeerEnabled)
        conditions.Remove(Download::kConditionPeerToPeerDisabled);
    else
        conditions.Add(Download::kConditionPeerToPeerDisabled);
}

namespace {

// A plain cast would turn a rate of -1 into 4294967295, so negative rates become 0 first.
std::uint32_t Rate(std::int32_t bytesPerSecond) {
    return bytesPerSecond < 0 ? 0u : static_cast<std::uint32_t>(bytesPerSecond);
}

}  // namespace

void FillStatusRecord(DownloadStatus& record, const TorrentFigures& figures, const StatusContext& context,
                      const StatusTexts& texts) {
    record.SetDoneBytes(figures.totalWantedDone);
    record.SetDownloadedBytes(figures.payloadDownloaded);
    // This field carries the payload received from direct web seeds.
    record.SetUploadedBytes(figures.directPayload);
    record.SetTotalBytes(figures.totalWanted);
    // The fraction is asked of the record itself, so this has to follow the setters for done and
    // total bytes. The later cast to int cuts off decimals: 99.5 is shown as 99.
    const float percent = static_cast<float>(record.GetFractionDone() * 100.0);
    record.SetStateCode(MapTorrentState(figures.state));

    // Until an external address is known, the local one stands in for it. Both choices are strings
    // inside context, so the reference stays valid for the whole call.
    const std::string& publicAddress = context.externalAddress ? *context.externalAddress : context.localAddress;
    record.SetText(Download::kTextCompletedInfo,
                   texts.FormatCompletedInfo(figures.totalWantedDone, figures.totalWanted, static_cast<int>(percent)));
    record.SetText(Download::kTextLocalAddressInfo,
                   texts.FormatLocalAddressInfo(context.localAddress, context.listenPort));
    record.SetText(Download::kTextDownloadedInfo, texts.FormatDownloadedInfo(figures.payloadDownloaded));
    record.SetText(Download::kTextUploadedInfo, texts.FormatUploadedInfo(figures.payloadUploaded));
    record.SetText(Download::kTextPublicAddressInfo, texts.FormatPublicAddressInfo(publicAddress, context.listenPort));

    // While the loop winds down the record shows no transfer.
    const std::int32_t downloadRate = context.running ? figures.payloadDownloadRate : 0;
    const std::int32_t uploadRate = context.running ? figures.payloadUploadRate : 0;
    // The record gets the signed rate as it is; only the texts use the value limited to zero and
    // above.
    record.SetDownloadRate(downloadRate);
    record.SetText(Download::kTextDownloadRateInfo, texts.FormatDownloadRateInfo(Rate(downloadRate)));
    record.SetText(Download::kTextDownloadSpeed, texts.FormatDownloadSpeedText(context.backgroundProfile ? 1 : 0));
    record.SetText(Download::kTextUploadRateInfo, texts.FormatUploadRateInfo(Rate(uploadRate)));

    record.SetText(Download::kTextPeerIdInfo, context.peerIdText);
    record.SetText(Download::kTextSavePath, context.savePath);
    record.SetText(Download::kTextInfoHashInfo, context.infoHashText);
    record.SetText(Download::kTextTorrentName, context.torrentName);

    record.GetFinishedPieces() = context.finishedPieces;
    record.SetPieceCount(context.pieceCount);
    record.GetConditionCodes() = context.conditions.Codes();
    record.GetConditions() = context.conditions;
}

namespace {

Quillmar::App::PeerSourceInfo SourceOf(const lt::peer_info& peer) {
    using Quillmar::App::PeerConnectionKind;
    Quillmar::App::PeerSourceInfo info;
    // The source is a set of bits, so a peer found in several ways keeps all of them. The inner
    // cast takes the flag type to its byte, the outer one widens it.
    info.sources = static_cast<std::uint32_t>(static_cast<std::uint8_t>(peer.source));
    switch (peer.connection_type) {
    case lt::peer_info::web_seed: info.connection = PeerConnectionKind::WebSeed; break;
    case lt::peer_info::http_seed: info.connection = PeerConnectionKind::HttpSeed; break;
    // uTP has no connection type of its own; only the socket flag tells it from TCP.
    case lt::peer_info::standard_bittorrent:
        info.connection =
            (peer.flags & lt::peer_info::utp_socket) ? PeerConnectionKind::Utp : PeerConnectionKind::BitTorrent;
        break;
    default: info.connection = PeerConnectionKind::Other; break;
    }
    info.openedLocally = static_cast<bool>(peer.flags & lt::peer_info::local_connection);
    return info;
}

std::string CountOrEmpty(int count) { return count == 0 ? std::string() : std::to_string(count); }

}  // namespace

// Rows are appended to those the record already has. Nothing is written to column 8, which keeps
// its default.
void FillPeerList(const std::vector<lt::peer_info>& peers, DownloadStatus& record, std::int32_t pieceCount,
                  const StatusTexts& texts) {
    for (const lt::peer_info& peer : peers) {
        if (peer.total_download == 0 && peer.total_upload == 0) continue;
        Download::PeerRow row;
        row[0] = peer.ip.address().to_string();
        // A peer id is raw bytes and may contain zeros, so it is passed with its explicit length
        // and escaped. Web seeds show their client text instead.
        row[1] = peer.connection_type == lt::peer_info::web_seed
                     ? peer.client
                     : texts.EscapeText(std::string_view(peer.pid.data(), peer.pid.size()));
        Quillmar::App::FormatPeerSource(SourceOf(peer), row[2]);
        row[3] = texts.FormatTransferRate(Rate(peer.payload_down_speed));
        row[4] = texts.FormatByteSize(peer.total_download);
        row[5] = texts.FormatTransferRate(Rate(peer.payload_up_speed));
        row[6] = texts.FormatByteSize(peer.total_upload);
        // A torrent without pieces cannot give a share; 0 keeps the
        // conversion to an integer defined.
        const double share =
            pieceCount > 0 ? std::trunc(static_cast<double>(peer.num_pieces) / pieceCount * 100.0) : 0.0;
        // Truncated, not rounded: 2 of 3 pieces give 66, and 100 appears only when the peer has
        // every piece.
        row[7] = std::to_string(static_cast<std::int64_t>(share));
        row[9] = CountOrEmpty(peer.download_queue_length);
        row[10] = CountOrEmpty(peer.num_hashfails);
        record.AddEntry(std::move(row));
    }
}

// Expects totalWantedDone as FiguresOf left it, so call it once per snapshot; a second call would
// subtract from a figure already converted. Example: the plan wants 1000 bytes and has 600, 200 of
// them at the current level. If the library reports 250 done, 50 belong to incomplete pieces and
// the result is 650 of 1000.
void ApplyPlannedBytes(TorrentFigures& figures, std::int64_t plannedWanted, std::int64_t plannedHad,
                       std::int64_t plannedHadAtLevel) {
    // The library's figure can be below the plan's, say 180 against 200; the difference then
    // counts as 0 instead of reducing the planned bytes.
    const std::int64_t partial = std::max<std::int64_t>(0, figures.totalWantedDone - plannedHadAtLevel);
    figures.totalWanted = plannedWanted;
    // std::clamp needs its lower bound not above the upper one, so plannedWanted must not be
    // negative.
    figures.totalWantedDone = std::clamp<std::int64_t>(plannedHad + partial, 0, plannedWanted);
}

// Adds indices in ascending order without clearing finished or looking for duplicates. The
// bitfield sets the range, so an empty one adds nothing. A piece beyond the end of priorities
// counts as wanted and is added only if had.
void AppendFinishedPieces(const lt::typed_bitfield<lt::piece_index_t>& had,
                          const std::vector<lt::download_priority_t>& priorities, std::vector<std::int32_t>& finished) {
    for (int i = 0; i < had.size(); ++i) {
        const bool wanted = static_cast<std::size_t>(i) >= priorities.size() ||
                            priorities[static_cast<std::size_t>(i)] != lt::dont_download;
        if (had.get_bit(lt::piece_index_t(i)) || !wanted) finished.push_back(i);
    }
}

namespace {

// Lets the fill functions run without a null check when there is no text source. Numbers and the
// strings copied from the context still reach the record.
class NoTexts final : public StatusTexts {
public:
    std::string EscapeText(std::string_view) const override { return {}; }
    std::string FormatPeerIDInfo(std::string_view) const override { return {}; }
    std::string FormatDownloadHashInfo(std::string_view) const override { return {}; }
    std::string FormatPublicAddressInfo(std::string_view, int) const override { return {}; }
    std::string FormatLocalAddressInfo(std::string_view, int) const override { return {}; }
    std::string FormatCompletedInfo(std::int64_t, std::int64_t, int) const override { return {}; }
    std::string FormatUploadedInfo(std::int64_t) const override { return {}; }
    std::string FormatDownloadedInfo(std::int64_t) const override { return {}; }
    std::string FormatUploadRateInfo(std::uint32_t) const override { return {}; }
    std::string FormatDownloadRateInfo(std::uint32_t) const override { return {}; }
    std::string FormatDownloadSpeedText(int) const override { return {}; }
    std::string FormatTransferRate(std::uint32_t) const override { return {}; }
    std::string FormatByteSize(std::int64_t) const override { return {}; }
};

}  // namespace

// Built on the first call, which the language makes thread-safe, and shared by all callers; the
// object has no state to change.
const StatusTexts& EmptyStatusTexts() {
    static const NoTexts texts;
    return texts;
}

}  // namespace Engine
