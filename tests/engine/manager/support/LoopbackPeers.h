#pragma once
// Real peers on 127.0.0.1 for end-to-end tests of the download manager: a
// seeding session in this process and an opentracker child process. Both are
// bounded in time and stopped by their destructors.

#include "tests/support/TemporaryFolder.h"

#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace EngineTest {

// A port free for TCP and UDP on 127.0.0.1 right now.
int FreePort();
// Whether something accepts TCP connections on the loopback port.
bool Accepts(int port);

// Seeds one torrent from its content folder; listens on a free loopback port.
// The upload rate is limited so that a download spans a few status rounds.
class LoopbackSeeder {
public:
    LoopbackSeeder(std::span<const char> torrentBytes, const std::filesystem::path& contentFolder,
                   int uploadLimit = 300000);
    int Port() const { return port_; }
    libtorrent::torrent_handle& Torrent() { return torrent_; }

private:
    libtorrent::session session_;
    libtorrent::torrent_handle torrent_;
    int port_ = 0;
};

// opentracker on a loopback port, answering only the whitelisted info-hashes
// (lower-case hexadecimal). The port is chosen first, so that the announce
// address can go into a description before the tracker starts.
class LoopbackTracker {
public:
    static bool Available();

    // Works in a fresh temporary folder of its own.
    LoopbackTracker();
    ~LoopbackTracker();
    LoopbackTracker(const LoopbackTracker&) = delete;
    LoopbackTracker& operator=(const LoopbackTracker&) = delete;

    std::string AnnounceUrl() const;
    // False when the tracker did not come up within a few seconds.
    bool Start(const std::vector<std::string>& whitelist);

private:
    void Stop();

    Quillmar::Testing::TemporaryFolder folder_{"quillmar-tracker"};
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace EngineTest
