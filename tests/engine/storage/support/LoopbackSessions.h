#pragma once
// Real sessions on 127.0.0.1 for the disk layer's tests: a seed with the
// library's own disk I/O, and downloaders going through our storage. Every
// wait is bounded.

#include "engine/storage/QuillmarDiskIo.h"
#include "tests/engine/storage/support/StorageTorrent.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace StorageTest {

// Seeds the torrent from its source folder; 0: no upload limit.
class LoopbackSeed {
public:
    LoopbackSeed(const StorageTorrent& torrent, int uploadLimit = 0);
    int Port() const { return port_; }
    // Payload bytes sent since the seed started.
    std::int64_t Uploaded() const;

private:
    lt::session session_;
    lt::torrent_handle torrent_;
    int port_ = 0;
};

struct DownloaderOptions {
    bool fullFileCheck = false;
    Quillmar::Torrent::Rasterbar::FreeSpaceFunction freeSpace;
    // Empty: every piece at the default priority.
    std::vector<lt::download_priority_t> piecePriorities = {};
};

// One downloading session, with our storage as its disk layer; the torrent
// is registered and added at once, connected to the seed.
class LoopbackDownloader {
public:
    LoopbackDownloader(const StorageTorrent& torrent, const std::string& saveFolder, int seedPort,
                       DownloaderOptions options = {});

    lt::torrent_handle& Torrent() { return torrent_; }
    lt::torrent_status Status() const { return torrent_.status(); }
    // Handles alerts until `done` answers true for one; false after the time.
    bool WaitFor(const std::function<bool(const lt::alert&)>& done, std::chrono::milliseconds limit);
    bool WaitForFinished(std::chrono::milliseconds limit);
    bool WaitForChecked(std::chrono::milliseconds limit);
    // Waits until the torrent holds at least `pieces` pieces.
    bool WaitForPieces(int pieces, std::chrono::milliseconds limit);

private:
    std::shared_ptr<Quillmar::Torrent::Rasterbar::StorageRegistry> registry_;
    lt::session session_;
    lt::torrent_handle torrent_;
};

}  // namespace StorageTest
