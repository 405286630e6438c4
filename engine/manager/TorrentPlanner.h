/*
 * Adapts the planner in Quillmar::Engine to the interface the download manager works with; calls
 * are forwarded, and Init first takes the torrent info and file keys out of the parsed
 * description.
 */
#pragma once
// The piece-priority planner as the download manager uses it.

#include "engine/manager/EngineSeams.h"
#include "engine/planner/PiecePlanner.h"

namespace Engine {

class TorrentPlanner final : public PiecePlanner {
public:
    void LoadPriorityList(const std::string& path) override { planner_.LoadPriorityList(path); }
    void Init(const libtorrent::torrent_handle&, const ParsedTorrentDescription& description,
              TagAcceptance accepts) override {
        planner_.Init(*description.Info(), description.Keys().files, accepts);
    }
    std::vector<std::uint16_t> GetPiecePriorities() override { return planner_.GetPiecePriorities(); }
    int ClassLimit(int index) const override { return planner_.ClassLimit(index); }

private:
    // Needs its full name, since plain PiecePlanner means the base class here.
    Quillmar::Engine::PiecePlanner planner_;
};

}  // namespace Engine
