#pragma once
// The web seeds of our own kind for one torrent: their records in rotation
// order, a connection thread for each connected one, and one thread that
// once a second learns what the torrent has and queues, re-ranks the seeds
// and measures what arrived. Connections take whole pieces in the planned
// order (the current bucket only, lower priorities first), skipping pieces
// the torrent has, the library is downloading, another of our connections
// holds, or that failed their hash from this connection within five
// minutes; the pieces go to the library with add_piece, which checks them.

#include "engine/buckets/SeedExclusions.h"
#include "engine/manager/EngineSettings.h"
#include "engine/webseeds/DirectSeedConnection.h"
#include "engine/webseeds/RateMeter.h"

#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Quillmar::Engine {

class DirectSeedPool {
public:
    using Clock = std::chrono::steady_clock;

    struct Torrent {
        libtorrent::torrent_handle handle;
        std::shared_ptr<const libtorrent::torrent_info> info;
        std::vector<bool> alignment;  // per file: never requested, zeros
    };

    struct Options {
        std::string userAgent;
        // False: what the seeds send is not counted (no rate, no total).
        bool reportDownloads = true;
        // Seconds before a seed whose connection failed without an HTTP
        // status is tried again.
        int retryWait = 30;
        // The planned 16-bit priority of every piece (0: not wanted); null or
        // empty: the library's piece priorities, higher first.
        std::function<std::vector<std::uint16_t>()> plannedPriorities;
        // Whether a piece may be fetched now (the current bucket); null: all.
        std::function<bool(int piece)> mayFetch;
        // A seed's request failed: its address and what happened. Any thread.
        std::function<void(const std::string& url, const std::string& message)> onError;
        // Where the payload is counted, so that it can be read after the pool
        // is gone; null: a meter of the pool's own.
        std::shared_ptr<RateMeter> payload;
    };

    DirectSeedPool(Torrent torrent, Options options, const ::Engine::EngineSettings& settings);
    ~DirectSeedPool();
    DirectSeedPool(const DirectSeedPool&) = delete;
    DirectSeedPool& operator=(const DirectSeedPool&) = delete;

    // Seeds come from the description and from the tracker. Adding an
    // address already listed does nothing. Removing a record leaves a
    // connection made from it running until it ends for another reason.
    void AddSeed(const std::string& url, const SeedHeaders& headers);
    void RemoveSeed(const std::string& url);
    std::vector<std::string> SeedUrls() const;

    void Start();
    // Ends every connection and the pool's thread; waits for them.
    void Stop();
    // While paused no connection is made and no piece is taken.
    void SetPaused(bool paused);

    // Payload received from the seeds: running total and 5-second rate.
    std::int64_t TotalPayload() const { return payload_->Total(); }
    std::int32_t PayloadRate() const { return payload_->Rate(); }
    // The seeds' connections as the library describes its peers: web seeds
    // opened by us that have every piece, named by their address.
    std::vector<libtorrent::peer_info> Peers() const;

    // The library's verdict on a piece (its piece-finished and hash-failed
    // alerts), from any thread.
    void OnPiecePassed(int piece);
    void OnPieceFailed(int piece);

private:
    struct Connection;
    struct Record {
        int id = 0;
        std::string url;
        SeedHeaders headers;
        Clock::time_point retryAt{};
        std::shared_ptr<Connection> connection;
    };
    struct Run {
        int first = 0;
        int count = 0;
    };

    void Loop();
    void Tick();
    void Connect(Record& record);
    void Serve(const std::shared_ptr<Connection>& connection);
    std::optional<Run> Take(Connection& connection);
    bool Candidate(int piece, Connection& connection, Clock::time_point now) const;
    // Bytes of the pieces handed over lately that the library has not passed
    // yet; under the lock.
    std::int64_t HandedOverBytes(Clock::time_point now) const;
    void Deliver(Connection& connection, const Run& run, std::vector<char> data);
    void Release(Connection& connection, const Run& run);
    void Failed(Connection& connection, DirectSeedResult& result);
    void Ended(const std::shared_ptr<Connection>& connection);
    Record* FindRecord(int id);
    void RebuildOrder(std::vector<std::uint16_t> priorities);

    const Torrent torrent_;
    const Options options_;
    const ::Engine::EngineSettings& settings_;
    const int pieceCount_;
    const int runPieces_;
    const std::shared_ptr<RateMeter> payload_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Record> records_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::vector<std::shared_ptr<Connection>> ended_;
    int nextId_ = 1;
    bool running_ = false;
    bool stopping_ = false;
    bool paused_ = false;
    bool downloading_ = false;
    Clock::time_point lastTest_;

    // Per piece.
    std::vector<bool> had_;
    std::vector<bool> queued_;      // in the library's download queue
    std::vector<int> heldBy_;       // connection id, 0 for none
    std::vector<bool> handedOver_;  // given to the library, not yet checked
    std::vector<Clock::time_point> handedAt_;
    // Failed its hash; the library clears what it holds of the piece before
    // it may be written again (a piece added before then is lost and never
    // checked). Ends with the first look at the library's queue, begun after
    // the failure, that no longer shows the piece complete.
    std::vector<bool> clearing_;
    std::vector<std::uint16_t> priorities_;
    std::vector<int> order_;

    std::thread thread_;
};

}  // namespace Quillmar::Engine
