#pragma once
// Turns the torrent's state into the once-a-second status record.

#include "common/status/DownloadStatus.h"
#include "engine/api/StatusTexts.h"

#include <libtorrent/bitfield.hpp>
#include <libtorrent/download_priority.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Engine {

// The library's torrent state (0 to 7) as a download state; -1 beyond.
std::int32_t MapTorrentState(int torrentState);

// The session's figures for the one torrent, our own direct-seed payload
// (which the library does not count) included.
struct TorrentFigures {
    int state = 0;
    std::int64_t totalWanted = 0;
    std::int64_t totalWantedDone = 0;
    // All traffic, protocol included.
    std::int64_t totalDownloaded = 0;
    std::int64_t totalUploaded = 0;
    std::int64_t payloadDownloaded = 0;
    std::int64_t payloadUploaded = 0;
    std::int32_t payloadDownloadRate = 0;
    std::int32_t payloadUploadRate = 0;
    std::int64_t directPayload = 0;
};

TorrentFigures FiguresOf(const libtorrent::torrent_status& status, std::int64_t directPayload,
                         std::int32_t directPayloadRate);

// The planned pieces' bytes in place of the library's wanted figures, which
// count only the pieces it is asked for now (the current priority bucket):
// the planned bytes had, plus what the library has of pieces it wants but
// does not have whole.
void ApplyPlannedBytes(TorrentFigures& figures, std::int64_t plannedWanted, std::int64_t plannedHad,
                       std::int64_t plannedHadAtLevel);

// The session counters and the network conditions: 15 when offline (instead
// of 1), 6 while peer-to-peer is off.
void UpdateNetworkFlags(Download::DownloadConditions& conditions, const TorrentFigures& figures, bool offline,
                        bool peerToPeerEnabled);

// What the record carries besides the figures.
struct StatusContext {
    bool running = false;
    bool backgroundProfile = false;
    std::string peerIdText;
    std::string infoHashText;
    std::string torrentName;
    std::string savePath;
    std::string localAddress;
    std::optional<std::string> externalAddress;
    int listenPort = 0;
    std::int32_t pieceCount = 0;
    std::vector<std::int32_t> finishedPieces;
    Download::DownloadConditions conditions;
};

void FillStatusRecord(Download::DownloadStatus& record, const TorrentFigures& figures, const StatusContext& context,
                      const StatusTexts& texts);

// One row per peer that sent or received anything, in the library's order.
void FillPeerList(const std::vector<libtorrent::peer_info>& peers, Download::DownloadStatus& record,
                  std::int32_t pieceCount, const StatusTexts& texts);

// When checking ends: every piece had or not wanted (priority 0).
void AppendFinishedPieces(const libtorrent::typed_bitfield<libtorrent::piece_index_t>& had,
                          const std::vector<libtorrent::download_priority_t>& priorities,
                          std::vector<std::int32_t>& finished);

// Text builders that give empty texts.
const StatusTexts& EmptyStatusTexts();

}  // namespace Engine
