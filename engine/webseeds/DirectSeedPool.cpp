/*
 * Downloads whole pieces from HTTP seeds and feeds them to libtorrent. Loop's thread runs Tick
 * about once a second to copy the torrent's state into per-piece tables and let Rotate decide
 * which seeds are connected. A connected seed has a thread that repeats Take, Fetch and Deliver
 * until it is stopped or a request fails, then passes through Ended. The threads meet in the
 * tables under mutex_: heldBy_ reserves a piece, handedOver_ marks it as awaiting a verdict, and
 * OnPiecePassed or OnPieceFailed settles it. Library calls, fetches and joins run without that
 * lock.
 */
#include "engine/webseeds/DirectSeedPool.h"

#include "engine/webseeds/Rotation.h"

#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <numeric>
#include <random>

namespace lt = libtorrent;

namespace Quillmar::Engine {

namespace {

// Divided by the piece length this gives runPieces_, the longest run of one request: 262144-byte
// pieces make runs of 4, while 4 MiB pieces divide to 0 and are raised to 1.
constexpr int kPreferredRunBytes = 1048576;
// A piece handed over and neither passed nor failed by then (the library
// dropped it) may be fetched again.
constexpr std::chrono::seconds kHandOverTimeout{60};
// Pause in Take when there is nothing to fetch. It also bounds how late a waiting connection
// notices a stop flag that was set without a notify, as SetPaused and Tick do.
constexpr std::chrono::milliseconds kTakeWait{500};
// The bytes of pieces handed over and not yet passed wait in the library's
// write queue, which add_piece does not hold back: past this many, no new
// fetch starts until some have passed. A hand-over older than
// kHandOverCounted no longer counts (its bytes are written, or were dropped),
// so a piece the library never answers cannot hold the seeds up for long.
constexpr std::int64_t kMostBytesHandedOver = std::int64_t{32} << 20;
// Shorter than kHandOverTimeout on purpose of the two roles: after 5 seconds a piece stops
// counting against the byte limit, but it stays reserved until the 60 seconds are over.
constexpr std::chrono::seconds kHandOverCounted{5};
constexpr std::chrono::milliseconds kHandOverWait{20};

}  // namespace

// Shared by connections_, by the record while it is connected, and by the thread's own lambda, so
// a record may drop it while the thread still runs. The id comes from the same counter as record
// ids, which starts at 1, leaving 0 free to mean "held by nobody" in heldBy_.
struct DirectSeedPool::Connection {
    int id = 0;
    int recordId = 0;
    std::string url;
    // Atomic because the thread's loop and the running fetch read it without the pool's lock.
    std::atomic<bool> stop{false};
    RateMeter meter;
    // Under the pool's lock.
    SeedExclusions exclusions;
    int hashFailures = 0;
    std::string address;
    int port = 0;
    std::thread thread;
};

// The info pointer must not be null, since the piece tables are sized from it. The settings are
// kept by reference and must outlive the pool. priorities_ starts empty and gets its size in
// RebuildOrder; until then downloading_ is false, which keeps Take from indexing it. Setting
// lastTest_ to now delays the first test round by a full interval.
DirectSeedPool::DirectSeedPool(Torrent torrent, Options options, const ::Engine::EngineSettings& settings)
    : torrent_(std::move(torrent)),
      options_(std::move(options)),
      settings_(settings),
      pieceCount_(torrent_.info->num_pieces()),
      runPieces_(std::max(1, kPreferredRunBytes / std::max(1, torrent_.info->piece_length()))),
      payload_(options_.payload ? options_.payload : std::make_shared<RateMeter>()),
      lastTest_(Clock::now()),
      had_(static_cast<std::size_t>(pieceCount_)),
      queued_(static_cast<std::size_t>(pieceCount_)),
      heldBy_(static_cast<std::size_t>(pieceCount_)),
      handedOver_(static_cast<std::size_t>(pieceCount_)),
      handedAt_(static_cast<std::size_t>(pieceCount_)),
      clearing_(static_cast<std::size_t>(pieceCount_)) {}

DirectSeedPool::~DirectSeedPool() { Stop(); }

// A new seed goes to the end of the rotation order with a default retry time, so it can be
// connected as soon as its position allows. For an address already listed the old headers stay.
void DirectSeedPool::AddSeed(const std::string& url, const SeedHeaders& headers) {
    std::lock_guard lock(mutex_);
    if (std::any_of(records_.begin(), records_.end(), [&](const Record& r) { return r.url == url; })) return;
    Record record;
    record.id = nextId_++;
    record.url = url;
    record.headers = headers;
    records_.push_back(std::move(record));
}

// connections_ still owns a running connection after its record is gone, which is why later code
// must expect FindRecord to return null for it.
void DirectSeedPool::RemoveSeed(const std::string& url) {
    std::lock_guard lock(mutex_);
    std::erase_if(records_, [&](const Record& r) { return r.url == url; });
}

std::vector<std::string> DirectSeedPool::SeedUrls() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> urls;
    for (const Record& record : records_) urls.push_back(record.url);
    return urls;
}

// Queue length is counted in blocks, rounded up per piece: with 16384-byte blocks, a 40000-byte
// piece gives (40000 + 16383) / 16384 = 3. Pieces already handed over have arrived and are left
// out.
std::vector<lt::peer_info> DirectSeedPool::Peers() const {
    std::lock_guard lock(mutex_);
    const lt::file_storage& files = torrent_.info->files();
    std::vector<lt::peer_info> peers;
    for (const auto& connection : connections_) {
        lt::peer_info peer;
        peer.connection_type = lt::peer_info::web_seed;
        peer.flags = lt::peer_info::local_connection;
        peer.client = connection->url;
        lt::error_code error;
        const lt::address address = lt::make_address(connection->address, error);
        // Until onRemote has reported an address the text is empty and does not parse, so the
        // endpoint keeps its default.
        if (!error) peer.ip = lt::tcp::endpoint(address, static_cast<std::uint16_t>(connection->port));
        peer.down_speed = peer.payload_down_speed = connection->meter.Rate();
        peer.total_download = connection->meter.Total();
        peer.num_pieces = pieceCount_;
        // The blocks asked for and not yet arrived.
        for (int piece = 0; piece < pieceCount_; ++piece)
            if (heldBy_[piece] == connection->id && !handedOver_[piece])
                peer.download_queue_length +=
                    (files.piece_size(lt::piece_index_t(piece)) + lt::default_block_size - 1) / lt::default_block_size;
        peer.num_hashfails = connection->hashFailures;
        peers.push_back(std::move(peer));
    }
    return peers;
}

// Works once: stopping_ is not reset, so a stopped pool cannot be started again.
void DirectSeedPool::Start() {
    std::lock_guard lock(mutex_);
    if (running_ || stopping_) return;
    running_ = true;
    thread_ = std::thread([this] { Loop(); });
}

// Joins happen after the lock is released, because the threads need it to finish. Tick checks
// stopping_ under the lock before connecting, so no connection can appear after the list is
// copied. Loop's thread is joined first, so the two do not join the same connection at once. Must
// not be called from a connection's thread, for instance inside onError, as it would join itself.
// A repeated call finds nothing left to join.
void DirectSeedPool::Stop() {
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto& connection : connections_) connection->stop = true;
        all = connections_;
        all.insert(all.end(), ended_.begin(), ended_.end());
        ended_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (const auto& connection : all)
        if (connection->thread.joinable()) connection->thread.join();
}

// Resuming does nothing by itself; the next Tick reconnects. Dropping the record's pointer lets a
// new connection start even if the old thread is still winding down, and Ended compares pointers
// so that the old one cannot detach the new.
void DirectSeedPool::SetPaused(bool paused) {
    std::lock_guard lock(mutex_);
    paused_ = paused;
    if (paused)
        for (Record& record : records_)
            if (record.connection) {
                record.connection->stop = true;
                record.connection.reset();
            }
}

void DirectSeedPool::OnPiecePassed(int piece) {
    std::lock_guard lock(mutex_);
    if (piece < 0 || piece >= pieceCount_) return;
    had_[piece] = true;
    // Clears the hold even if one of our connections is still fetching the piece; Deliver then
    // sees that the hold is gone and discards that copy.
    heldBy_[piece] = 0;
    handedOver_[piece] = false;
    clearing_[piece] = false;
    wake_.notify_all();
}

void DirectSeedPool::OnPieceFailed(int piece) {
    {
        std::lock_guard lock(mutex_);
        if (piece < 0 || piece >= pieceCount_) return;
        // Whoever brought the bad copy, nobody of ours writes the piece until
        // the library has cleared it.
        clearing_[piece] = true;
        if (!handedOver_[piece]) return;
        // The connection that sent it stays and is not asked for it again
        // for a while; the others may take it once the piece is cleared.
        for (const auto& connection : connections_)
            if (connection->id == heldBy_[piece]) {
                connection->exclusions.Exclude(piece, Clock::now());
                ++connection->hashFailures;
            }
        // Comes after the loop above, which needs the holder's id to find the sender. If the
        // sender has already ended, no one is excluded.
        heldBy_[piece] = 0;
        handedOver_[piece] = false;
    }
    wake_.notify_all();
}

void DirectSeedPool::Loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        Tick();
        lock.lock();
        std::vector<std::shared_ptr<Connection>> ended;
        ended.swap(ended_);
        lock.unlock();
        // A std::thread must be joined before it is destroyed, and a connection cannot join
        // itself, so ended ones are collected here.
        for (const auto& connection : ended)
            if (connection->thread.joinable()) connection->thread.join();
        wake_.notify_all();
        lock.lock();
        // The predicate ignores notifications meant for other waiters, so Tick keeps its pace of
        // about a second, which the meters rely on for their five-second average.
        wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; });
    }
}

// An unchanged list keeps the present order instead of shuffling it again. Missing entries count
// as 0 and are left out. Priorities {0, 3, 1, 3} give piece 2 first, then pieces 1 and 3 in random
// order.
void DirectSeedPool::RebuildOrder(std::vector<std::uint16_t> priorities) {
    if (priorities == priorities_ && !order_.empty()) return;
    priorities_ = std::move(priorities);
    priorities_.resize(static_cast<std::size_t>(pieceCount_), 0);
    // Ascending priority, in a random order within one priority.
    std::vector<std::uint32_t> key(priorities_.size());
    std::mt19937 random(std::random_device{}());
    // Keys are drawn before sorting, because a comparison that drew random numbers as it went
    // would not be a consistent order.
    for (std::uint32_t& k : key) k = random();
    order_.clear();
    for (int piece = 0; piece < pieceCount_; ++piece)
        if (priorities_[piece] != 0) order_.push_back(piece);
    std::sort(order_.begin(), order_.end(), [&](int a, int b) {
        if (priorities_[a] != priorities_[b]) return priorities_[a] < priorities_[b];
        return key[a] < key[b];
    });
}

// Works in three steps: note the pieces being cleared, ask the library without the lock, then
// merge the answers and rotate the seeds under it. The callback for planned priorities also runs
// without the lock.
void DirectSeedPool::Tick() {
    const lt::torrent_handle& handle = torrent_.handle;
    // Pieces whose failure was known before the library is asked: its
    // answer shows whether they are cleared yet.
    std::vector<bool> clearingBefore;
    {
        std::lock_guard lock(mutex_);
        // No seed (yet: a tracker may name some): nothing to learn or rank.
        if (records_.empty() && connections_.empty()) {
            // The meter must go on closing seconds, or the last rate would stay up after the seeds
            // are gone.
            payload_->Tick();
            return;
        }
        clearingBefore = clearing_;
    }
    lt::torrent_status status;
    std::vector<lt::partial_piece_info> queue;
    std::vector<std::uint16_t> planned;
    try {
        status = handle.status(lt::torrent_handle::query_pieces);
        queue = handle.get_download_queue();
        if (options_.plannedPriorities) planned = options_.plannedPriorities();
        // The library's levels are turned round because order_ sorts ascending: 7 becomes 1, 4
        // stays 4, 1 becomes 7, and 0 remains "not wanted".
        if (planned.empty()) {
            // The library's levels: 7 first, 1 last.
            for (const lt::download_priority_t level : handle.get_piece_priorities())
                planned.push_back(static_cast<std::uint8_t>(level) == 0
                                      ? 0
                                      : static_cast<std::uint16_t>(8 - static_cast<std::uint8_t>(level)));
        }
    } catch (const std::exception&) {
        return;  // the torrent is gone
    }

    payload_->Tick();
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(mutex_);
    for (const auto& connection : connections_) connection->meter.Tick();
    // A piece missing from the queue stays false here, which also counts as cleared below.
    std::vector<bool> complete(static_cast<std::size_t>(pieceCount_));
    for (const lt::partial_piece_info& partial : queue) {
        const int piece = static_cast<int>(partial.piece_index);
        if (piece >= 0 && piece < pieceCount_) complete[piece] = partial.finished >= partial.blocks_in_piece;
    }
    for (int piece = 0; piece < pieceCount_; ++piece) {
        // The bitfield may be shorter than the piece count, even empty; pieces beyond its end keep
        // what is already known of them.
        if (piece < status.pieces.size() && status.pieces.get_bit(lt::piece_index_t(piece))) {
            had_[piece] = true;
            heldBy_[piece] = 0;
            handedOver_[piece] = false;
            clearing_[piece] = false;
        }
        // Needs the flag from before the query: a failure reported while the library was answering
        // is not in clearingBefore, so its flag waits for the next Tick.
        if (clearingBefore[piece] && !complete[piece]) clearing_[piece] = false;
        queued_[piece] = false;
        // Without this a piece that gets no verdict would stay reserved and not be fetched again.
        if (handedOver_[piece] && now - handedAt_[piece] > kHandOverTimeout) {
            handedOver_[piece] = false;
            heldBy_[piece] = 0;
        }
    }
    // Of a piece with 16 blocks, 10 finished and none requested or being written leaves it free
    // for us; 16 finished, or one still requested, marks it queued.
    for (const lt::partial_piece_info& partial : queue) {
        const int piece = static_cast<int>(partial.piece_index);
        // Our own pieces pass through the queue while the library writes
        // and checks them.
        // A piece with blocks missing and none requested or being written is
        // one nobody is fetching (a peer left it): ours to take. A complete
        // one is being checked, or cleared after failing.
        if (partial.requested == 0 && partial.writing == 0 && partial.finished < partial.blocks_in_piece) continue;
        if (piece >= 0 && piece < pieceCount_ && !handedOver_[piece]) queued_[piece] = true;
    }
    RebuildOrder(std::move(planned));

    // Take reads this flag under the lock, so it sees it true only once priorities_ and order_
    // have been filled above. In states such as checking, connections stay open but get no pieces.
    downloading_ = status.state == lt::torrent_status::downloading && !(status.flags & lt::torrent_flags::paused);
    if (!downloading_ || paused_ || stopping_) {
        // A finished torrent needs no seeds.
        if (status.state == lt::torrent_status::finished || status.state == lt::torrent_status::seeding)
            for (Record& record : records_)
                if (record.connection) {
                    record.connection->stop = true;
                    record.connection.reset();
                }
        return;
    }

    // Rotate works on these copies and changes their order, retry times and connected flags; the
    // order and retry times are copied back, while connections follow from the lists in the
    // returned step.
    std::vector<RotationSeed> seeds;
    for (const Record& record : records_) {
        RotationSeed seed;
        seed.id = record.id;
        seed.connected = record.connection != nullptr;
        seed.rate = record.connection ? record.connection->meter.Rate() : 0;
        seed.retryAt = record.retryAt;
        seeds.push_back(seed);
    }
    // With 2 active and 1 testing, a test round sorts by speed, keeps positions 0 and 1,
    // disconnects position 2, connects position 3 for trial and disconnects later ones. Outside a
    // test round only active positions are filled.
    const RotationStep step = Rotate(seeds, settings_.numActiveWebSeeds.load(), settings_.numTestingWebSeeds.load(),
                                     std::chrono::seconds(settings_.webSeedTestInterval.load()), now, lastTest_);
    // The records take the rotation's order and retry times.
    std::vector<Record> ordered;
    ordered.reserve(records_.size());
    for (const RotationSeed& seed : seeds) {
        // Cannot be null: the ids were taken from records_ under this same lock. Moving a record
        // out leaves its integer id behind, so the lookups for the remaining seeds still work.
        Record& record = *FindRecord(seed.id);
        record.retryAt = seed.retryAt;
        ordered.push_back(std::move(record));
    }
    records_ = std::move(ordered);
    for (const int id : step.disconnect) {
        Record& record = *FindRecord(id);
        if (record.connection) {
            record.connection->stop = true;
            record.connection.reset();
        }
    }
    for (const int id : step.connect) Connect(*FindRecord(id));
}

// Call under the lock; the pointer holds only until records_ is next changed.
DirectSeedPool::Record* DirectSeedPool::FindRecord(int id) {
    for (Record& record : records_)
        if (record.id == id) return &record;
    return nullptr;
}

// Called with the lock held, which also keeps the new thread from reaching Ended before its handle
// has been stored in the connection.
void DirectSeedPool::Connect(Record& record) {
    if (record.connection) return;
    auto connection = std::make_shared<Connection>();
    connection->id = nextId_++;
    connection->recordId = record.id;
    connection->url = record.url;
    record.connection = connection;
    connections_.push_back(connection);
    // Address and headers are copied, since the record may be moved or erased while the thread
    // runs. The captured pointer keeps the connection, and the stop flag handed out below, alive
    // for as long as the client uses them.
    connection->thread = std::thread([this, connection, url = record.url, headers = record.headers] {
        DirectSeedConnection::Options options;
        options.url = url;
        options.headers = headers;
        options.userAgent = options_.userAgent;
        options.downloadLimit = [this] { return settings_.webSeedDownloadLimit.load(); };
        options.stop = &connection->stop;
        options.onRemote = [this, connection](const std::string& address, int port) {
            std::lock_guard lock(mutex_);
            connection->address = address;
            connection->port = port;
        };
        // When downloads are not reported the connection's own meter stays at 0 too, so a test
        // round sees equal rates and leaves connected seeds in their present order.
        if (options_.reportDownloads) {
            options.onPayload = [this, connection](std::int64_t bytes) {
                connection->meter.Add(bytes);
                payload_->Add(bytes);
            };
        }
        DirectSeedConnection client(torrent_.info, torrent_.alignment, std::move(options));
        while (!connection->stop) {
            const std::optional<Run> run = Take(*connection);
            // No busy loop: Take has already waited before it returns nothing.
            if (!run) continue;
            DirectSeedResult result = client.Fetch(run->first, run->count);
            if (result.kind == DirectSeedResult::Kind::Received) {
                Deliver(*connection, *run, std::move(result.data));
                continue;
            }
            // Runs before Failed, so other connections can take the pieces without waiting for the
            // error callback.
            Release(*connection, *run);
            if (result.kind != DirectSeedResult::Kind::Stopped) Failed(*connection, result);
            break;
        }
        // Has to come last, after Failed has set the retry time. Were the record detached earlier,
        // a Tick in between could reconnect the seed at once.
        Ended(connection);
    });
}

// Call under the lock. mayFetch is asked last and with the lock held, so it must not call the
// pool's locking methods.
bool DirectSeedPool::Candidate(int piece, Connection& connection, Clock::time_point now) const {
    if (had_[piece] || queued_[piece] || clearing_[piece] || heldBy_[piece] != 0 || priorities_[piece] == 0)
        return false;
    if (connection.exclusions.IsExcluded(piece, now)) return false;
    return !options_.mayFetch || options_.mayFetch(piece);
}

// Reserves a run of neighbouring pieces for this connection, or returns nothing after a wait. With
// runs of up to 4, starting at piece 10 while piece 12 is held elsewhere, the result is pieces 10
// and 11.
std::optional<DirectSeedPool::Run> DirectSeedPool::Take(Connection& connection) {
    std::unique_lock lock(mutex_);
    std::optional<Run> run;
    const Clock::time_point now = Clock::now();
    // With 4 MiB pieces, eight waiting reach the limit and hold back new fetches; once one passes,
    // 28 MiB remain and fetching resumes. Fetches already under way still deliver, so the sum can
    // go past the limit.
    if (downloading_ && !paused_ && !stopping_ && HandedOverBytes(now) >= kMostBytesHandedOver) {
        wake_.wait_for(lock, kHandOverWait, [&] { return connection.stop.load() || stopping_; });
        return run;
    }
    if (downloading_ && !paused_ && !stopping_) {
        for (const int piece : order_) {
            if (!Candidate(piece, connection, now)) continue;
            // The following pieces of the same priority come along, up to the
            // preferred size, so that one request covers them.
            run = Run{piece, 1};
            while (run->count < runPieces_ && piece + run->count < pieceCount_ &&
                   priorities_[piece + run->count] == priorities_[piece] &&
                   Candidate(piece + run->count, connection, now))
                ++run->count;
            // Done under the same lock as the checks above, so two connections cannot reserve the
            // same piece.
            for (int p = run->first; p < run->first + run->count; ++p) heldBy_[p] = connection.id;
            break;
        }
    }
    if (!run) wake_.wait_for(lock, kTakeWait, [&] { return connection.stop.load() || stopping_; });
    return run;
}

// Sizes are asked per piece because the last one may be shorter.
std::int64_t DirectSeedPool::HandedOverBytes(Clock::time_point now) const {
    const lt::file_storage& files = torrent_.info->files();
    std::int64_t bytes = 0;
    for (int piece = 0; piece < pieceCount_; ++piece)
        if (handedOver_[piece] && now - handedAt_[piece] < kHandOverCounted)
            bytes += files.piece_size(lt::piece_index_t(piece));
    return bytes;
}

// The data must hold the run's pieces back to back. A piece is passed on only if this connection
// still holds it and it is not being cleared.
void DirectSeedPool::Deliver(Connection& connection, const Run& run, std::vector<char> data) {
    const lt::file_storage& files = torrent_.info->files();
    std::int64_t offset = 0;
    for (int piece = run.first; piece < run.first + run.count; ++piece) {
        const int size = files.piece_size(lt::piece_index_t(piece));
        const std::int64_t start = offset;
        // Advances before the checks, so that a skipped piece does not shift the bytes of those
        // after it.
        offset += size;
        {
            std::lock_guard lock(mutex_);
            if (heldBy_[piece] != connection.id) continue;  // had meanwhile
            if (clearing_[piece]) {
                // Another copy failed while this one was on its way.
                heldBy_[piece] = 0;
                continue;
            }
            // Set before add_piece is called: a verdict may arrive from another thread right away,
            // and OnPieceFailed blames the sender only if this mark is present.
            handedOver_[piece] = true;
            handedAt_[piece] = Clock::now();
        }
        std::vector<char> bytes(data.begin() + start, data.begin() + offset);
        try {
            // Without overwriting: blocks the library already holds stay
            // (the piece's check covers them), and a piece it has is refused.
            torrent_.handle.add_piece(lt::piece_index_t(piece), std::move(bytes));
        } catch (const std::exception&) {
            // The torrent is gone; the pool stops with it.
        }
    }
}

// Gives back what this connection still holds of a run whose fetch did not succeed. Pieces that
// passed meanwhile, and may have no holder or another one, are left alone.
void DirectSeedPool::Release(Connection& connection, const Run& run) {
    {
        std::lock_guard lock(mutex_);
        for (int piece = run.first; piece < run.first + run.count; ++piece)
            if (heldBy_[piece] == connection.id && !handedOver_[piece]) heldBy_[piece] = 0;
    }
    wake_.notify_all();
}

// A redirect with a target replaces the seed's record and reports nothing; one without a target
// removes the seed and reports the error. Other failures keep the record and set when it may be
// retried. If the record was removed meanwhile, those are still reported.
void DirectSeedPool::Failed(Connection& connection, DirectSeedResult& result) {
    std::string message;
    std::string url = result.url.empty() ? connection.url : result.url;
    {
        std::lock_guard lock(mutex_);
        Record* record = FindRecord(connection.recordId);
        const Clock::time_point now = Clock::now();
        switch (result.kind) {
        case DirectSeedResult::Kind::Redirect: {
            // Copied before the erase below, which leaves the record pointer dangling.
            SeedHeaders headers = record ? record->headers : SeedHeaders{};
            std::erase_if(records_, [&](const Record& r) { return r.id == connection.recordId; });
            if (!result.location.empty()) {
                if (std::none_of(records_.begin(), records_.end(),
                                 [&](const Record& r) { return r.url == result.location; })) {
                    // Joins at the end of the order with a fresh id and no retry delay.
                    Record moved;
                    moved.id = nextId_++;
                    moved.url = result.location;
                    moved.headers = std::move(headers);
                    records_.push_back(std::move(moved));
                }
                return;
            }
            message = result.error;
            break;
        }
        case DirectSeedResult::Kind::HttpError:
            if (record) record->retryAt = now + std::chrono::seconds(result.retryAfter);
            message = result.statusText;
            break;
        default:
            // A configured wait of 0 or less becomes 1 second.
            if (record) record->retryAt = now + std::chrono::seconds(std::max(options_.retryWait, 1));
            message = result.error;
            break;
        }
    }
    // Called after the lock is released, so the callback may add or remove seeds.
    if (options_.onError) options_.onError(url, message);
}

void DirectSeedPool::Ended(const std::shared_ptr<Connection>& connection) {
    {
        std::lock_guard lock(mutex_);
        for (Record& record : records_)
            if (record.connection == connection) record.connection.reset();
        // Pieces handed over keep their reservation, so no one fetches them again before the
        // verdict or the timeout.
        for (int piece = 0; piece < pieceCount_; ++piece)
            if (heldBy_[piece] == connection->id && !handedOver_[piece]) heldBy_[piece] = 0;
        std::erase(connections_, connection);
        // Keeps the connection alive until Loop joins its thread. During a stop this is not
        // needed, because Stop's own list already holds it.
        if (!stopping_) ended_.push_back(connection);
    }
    wake_.notify_all();
}

}  // namespace Quillmar::Engine
