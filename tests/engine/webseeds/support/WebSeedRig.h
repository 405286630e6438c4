#pragma once
// A small torrent whose first piece is a 100-byte file followed by an
// alignment entry, served by real nginx web seeds on 127.0.0.1 and fetched
// into a loopback session by our own direct-seed pool. Every nginx logs each
// request (time, request line, status, bytes, Range, Cookie) to a witness
// log.

#include "engine/manager/EngineSettings.h"
#include "engine/webseeds/DirectSeedPool.h"
#include "tests/support/Nginx.h"
#include "tests/support/TemporaryFolder.h"

#include <libtorrent/session.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace WebSeedTest {

struct LoggedRequest {
    double time = 0;      // seconds
    std::string request;  // "GET /Game/a.bin HTTP/1.1"
    int status = 0;
    std::int64_t bytes = 0;
    std::string range;
    std::string cookie;
};

class WebSeed {
public:
    // Serves the rig's content (corrupted when asked) under `locations`.
    WebSeed(const std::filesystem::path& folder, const std::filesystem::path& content, std::string_view locations,
            bool corrupt, const std::vector<std::pair<std::string, std::int64_t>>& files);
    bool Started() const { return nginx_->Started(); }
    std::string Url(std::string_view path = "/") const { return nginx_->Url(path); }
    std::vector<LoggedRequest> Requests() const;
    std::int64_t BytesServed() const;

private:
    std::unique_ptr<Quillmar::Testing::Nginx> nginx_;
};

class WebSeedRig {
public:
    static constexpr int kPieceSize = 16384;
    static constexpr const char* kCookie = "session=abc123";

    // `largeSize`: the size of the file after the first piece.
    explicit WebSeedRig(std::int64_t largeSize = 3 * kPieceSize + 700);
    ~WebSeedRig();

    // A web seed of its own, in a folder of its own.
    std::unique_ptr<WebSeed> AddServer(std::string_view locations = "", bool corrupt = false);
    std::string ServerFolderPath(const char* name) const;

    Engine::EngineSettings& Settings() { return settings_; }
    Quillmar::Engine::DirectSeedPool::Options& Options() { return options_; }
    // Makes the pool (after Options() was filled) and starts it.
    Quillmar::Engine::DirectSeedPool& StartPool(const std::vector<std::string>& seeds);
    Quillmar::Engine::DirectSeedPool& Pool() { return *pool_; }
    libtorrent::torrent_handle& Torrent() { return torrent_; }

    // Waits at most `limit` for the torrent to have every piece.
    bool WaitForComplete(std::chrono::seconds limit);
    // Waits at most `limit` for `count` hash failures.
    bool WaitForHashFailures(int count, std::chrono::seconds limit);
    bool SameContent() const;
    std::int64_t PayloadBytes() const;  // bytes not in alignment entries

    std::vector<std::pair<std::string, std::string>> Errors() const;

private:
    void PumpAlerts();

    Quillmar::Testing::TemporaryFolder root_{"quillmar-webseeds"};
    std::vector<std::pair<std::string, std::int64_t>> files_;
    std::shared_ptr<libtorrent::torrent_info> info_;
    std::vector<bool> alignment_;
    Engine::EngineSettings settings_;
    Quillmar::Engine::DirectSeedPool::Options options_;
    libtorrent::session session_;
    libtorrent::torrent_handle torrent_;
    std::unique_ptr<Quillmar::Engine::DirectSeedPool> pool_;
    int hashFailures_ = 0;
    int servers_ = 0;
    mutable std::mutex errorsMutex_;
    std::vector<std::pair<std::string, std::string>> errors_;
};

}  // namespace WebSeedTest
