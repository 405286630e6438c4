#pragma once
// Session settings the torrent library has no field for. The download manager
// writes them from the configuration; the torrent plugin, the storage and the
// direct web-seed pool read them while the session runs, from any thread.

#include <atomic>

namespace Engine {

struct EngineSettings {
    // Limits (bytes per second, 0 = none) for every new BitTorrent peer connection.
    std::atomic<int> peerUploadLimit{0};
    std::atomic<int> peerDownloadLimit{0};
    // Limit for every web-seed connection; the tracker's "threshold" sets it.
    std::atomic<int> webSeedDownloadLimit{0};
    // True: the piece check hashes every piece; false: it asks the storage.
    std::atomic<bool> enableFullFileCheck{false};
    // False: no BitTorrent peer connections, web seeds only.
    std::atomic<bool> enableP2P{true};
    std::atomic<int> numActiveWebSeeds{5};
    std::atomic<int> numTestingWebSeeds{2};
    // Seconds between web-seed test rounds.
    std::atomic<int> webSeedTestInterval{10};
};

}  // namespace Engine
