/*
 * Builds a small torrent on disk, serves its files from nginx servers and lets a DirectSeedPool
 * download them into a libtorrent session, so that tests can compare the result with the source.
 * AddServer() comes first, as StartPool() takes the servers' URLs. The session's verdicts on
 * pieces reach the pool only through PumpAlerts(), which the two wait functions run on the
 * caller's thread. What a server was asked is read back from its access log.
 */
#include "tests/engine/webseeds/support/WebSeedRig.h"

#include "tests/support/LoopbackSessionSettings.h"
#include "tests/support/WholeFile.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/posix_disk_io.hpp>
#include <libtorrent/torrent_status.hpp>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace lt = libtorrent;
namespace fs = std::filesystem;

namespace WebSeedTest {

namespace {


// Repeatable content: seed 1 starts 7, 138, 13. The i / 251 term shifts the pattern as it goes on,
// as without it the bytes would repeat every 256.
std::string Bytes(std::size_t size, unsigned seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xff);
    return text;
}

// The regular expression in WebSeed::Requests() reads exactly this layout, so the two change
// together. nginx writes "-" for a header that wasn't sent.
constexpr const char* kWitnessFormat =
    "log_format witness '$msec \"$request\" $status $body_bytes_sent \"$http_range\" \"$http_cookie\"';";

// PumpAlerts() depends on these categories: failed hashes arrive under status, finished pieces
// under piece_progress.
lt::session_params SessionParams() {
    lt::session_params params(Quillmar::Testing::LoopbackSessionSettings(
        lt::alert_category::status | lt::alert_category::error | lt::alert_category::piece_progress));
    // The library's plain disk layer: its default one at times never ends
    // clearing a piece when several fail their hash at once, which leaves the
    // piece locked, complete and unchecked for good (the program runs on its
    // own storage).
    params.disk_io_constructor = lt::posix_disk_io_constructor;
    return params;
}

}  // namespace

WebSeed::WebSeed(const fs::path& folder, const fs::path& content, std::string_view locations, bool corrupt,
                 const std::vector<std::pair<std::string, std::int64_t>>& files) {
    // Requests() opens this log through nginx_->Folder(), so both paths must name the same file.
    std::string server = "    access_log " + (folder / "nginx" / "witness.log").string() + " witness;\n";
    // nginx's own limit is lower and would close a busy connection in the middle of a test.
    server += "    keepalive_requests 10000;\n";
    server += std::string(locations);
    nginx_ = std::make_unique<Quillmar::Testing::Nginx>(folder, server, nullptr, kWitnessFormat);
    // The alignment entry is not on the server: a request for it would fail.
    for (const auto& [path, size] : files) {
        if (path == "Game/pad") continue;
        fs::create_directories((nginx_->Root() / path).parent_path());
        if (!corrupt) {
            // The same bytes: a link spares copying large content per seed.
            fs::create_hard_link(content / path, nginx_->Root() / path);
            continue;
        }
        // A corrupt seed needs its own copy: changing a linked file would change the source
        // content too.
        std::string bytes = Quillmar::Testing::ReadWholeFile(content / path);
        // Inverts bytes 0, 1000, 2000 and so on. An inverted byte always differs from the
        // original, and a.bin's first byte is enough to fail the first piece.
        for (std::size_t i = 0; i < bytes.size(); i += 1000) bytes[i] = static_cast<char>(~bytes[i]);
        Quillmar::Testing::WriteWholeFile(nginx_->Root() / path, bytes);
    }
}

std::vector<LoggedRequest> WebSeed::Requests() const {
    std::vector<LoggedRequest> requests;
    std::istringstream lines(Quillmar::Testing::ReadWholeFile(nginx_->Folder() / "witness.log"));
    // A line such as 12.500 "GET /Game/a.bin HTTP/1.1" 206 100 "bytes=0-99" "-" gives time 12.5,
    // status 206, 100 bytes, that range and an empty cookie.
    static const std::regex line(R"re(^(\S+) "([^"]*)" (\d+) (\d+) "([^"]*)" "([^"]*)"$)re");
    std::string text;
    while (std::getline(lines, text)) {
        std::smatch match;
        // Skips what isn't a whole entry, such as a line still being written.
        if (!std::regex_match(text, match, line)) continue;
        LoggedRequest request;
        request.time = std::stod(match[1]);
        request.request = match[2];
        request.status = std::stoi(match[3]);
        request.bytes = std::stoll(match[4]);
        request.range = match[5] == "-" ? "" : std::string(match[5]);
        request.cookie = match[6] == "-" ? "" : std::string(match[6]);
        requests.push_back(request);
    }
    return requests;
}

// Only successful bodies count; those of redirects and error pages would spoil the comparison with
// the pool's payload.
std::int64_t WebSeed::BytesServed() const {
    std::int64_t total = 0;
    for (const LoggedRequest& request : Requests())
        if (request.status == 200 || request.status == 206) total += request.bytes;
    return total;
}

// The pad takes the rest of the first piece, so b.bin starts exactly at the second.
WebSeedRig::WebSeedRig(std::int64_t largeSize)
    // The first piece: a.bin (100 bytes) and the alignment entry filling it.
    : files_{{"Game/a.bin", 100}, {"Game/pad", kPieceSize - 100}, {"Game/b.bin", largeSize}},
      session_(SessionParams()) {
    const fs::path content = root_ / "content";
    lt::file_storage files;
    // Only real files use up a seed: a.bin gets 1 and b.bin 2, so their contents differ.
    unsigned seed = 1;
    for (const auto& [path, size] : files_) {
        fs::create_directories((content / path).parent_path());
        Quillmar::Testing::WriteWholeFile(content / path,
                                          path == "Game/pad" ? std::string(size, '\0') : Bytes(size, seed++));
        files.add_file(path, size);
        // Runs parallel to files_: false, true, false. StartPool() hands it to the pool.
        alignment_.push_back(path == "Game/pad");
    }
    // In v1 a piece may span files, so a.bin and the pad share one hash; v2 hashes each file by
    // itself.
    lt::create_torrent maker(files, kPieceSize, lt::create_torrent::v1_only);
    // Reads the files back from disk, so they must all be written by now.
    lt::set_piece_hashes(maker, content.string());
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), maker.generate());
    info_ = std::make_shared<lt::torrent_info>(bytes, lt::from_span);

    lt::add_torrent_params params;
    params.ti = info_;
    params.save_path = (root_ / "download").string();
    torrent_ = session_.add_torrent(std::move(params));
    options_.userAgent = "Quillmar test agent";
    options_.onError = [this](const std::string& url, const std::string& message) {
        std::lock_guard lock(errorsMutex_);
        errors_.emplace_back(url, message);
    };
}

// The pool goes before any other member: its error callback uses errorsMutex_ and errors_, and its
// torrent belongs to session_.
WebSeedRig::~WebSeedRig() { pool_.reset(); }

std::string WebSeedRig::ServerFolderPath(const char* name) const { return (root_ / name).string(); }

// The counter gives each server a folder of its own: server0, server1 and so on. The caller owns
// the seed.
std::unique_ptr<WebSeed> WebSeedRig::AddServer(std::string_view locations, bool corrupt) {
    const fs::path folder = root_ / ("server" + std::to_string(servers_++));
    return std::make_unique<WebSeed>(folder, root_ / "content", locations, corrupt, files_);
}

Quillmar::Engine::DirectSeedPool& WebSeedRig::StartPool(const std::vector<std::string>& seeds) {
    pool_ = std::make_unique<Quillmar::Engine::DirectSeedPool>(
        Quillmar::Engine::DirectSeedPool::Torrent{torrent_, info_, alignment_}, options_, settings_);
    // The seeds are added before Start(), each with the cookie that the tests look for in the log.
    for (const std::string& url : seeds) pool_->AddSeed(url, {{"Cookie", kCookie}});
    pool_->Start();
    return *pool_;
}

// The alerts belong to the session and are valid only until the next pop_alerts(), so they are
// dealt with at once. Hash failures are counted even without a pool.
void WebSeedRig::PumpAlerts() {
    std::vector<lt::alert*> alerts;
    session_.pop_alerts(&alerts);
    for (const lt::alert* alert : alerts)
        if (const auto* failed = lt::alert_cast<lt::hash_failed_alert>(alert)) {
            ++hashFailures_;
            if (pool_) pool_->OnPieceFailed(static_cast<int>(failed->piece_index));
        } else if (const auto* passed = lt::alert_cast<lt::piece_finished_alert>(alert)) {
            if (pool_) pool_->OnPiecePassed(static_cast<int>(passed->piece_index));
        }
}

// Besides waiting, this loop keeps the pool informed, so a test that merely slept would leave it
// without piece results.
bool WebSeedRig::WaitForComplete(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        PumpAlerts();
        if (torrent_.status().is_seeding) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool WebSeedRig::WaitForHashFailures(int count, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        PumpAlerts();
        // The count runs over the rig's whole life, so failures from before this call are
        // included.
        if (hashFailures_ >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool WebSeedRig::SameContent() const {
    // The library may report a piece had while its write is still pending:
    // the files get a few seconds to catch up.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        bool same = true;
        for (const auto& [path, size] : files_) {
            if (path == "Game/pad") continue;
            if (Quillmar::Testing::ReadWholeFile(root_ / "download" / path) !=
                Quillmar::Testing::ReadWholeFile(root_ / "content" / path))
                same = false;
        }
        // The comparison runs at least once, and after the deadline the last result stands.
        if (same || std::chrono::steady_clock::now() > end) return same;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// What the servers have to send: with a b.bin of 16 MiB, 16777216 + 100 = 16777316 bytes.
std::int64_t WebSeedRig::PayloadBytes() const {
    std::int64_t total = 0;
    for (const auto& [path, size] : files_)
        if (path != "Game/pad") total += size;
    return total;
}

std::vector<std::pair<std::string, std::string>> WebSeedRig::Errors() const {
    std::lock_guard lock(errorsMutex_);
    return errors_;
}

}  // namespace WebSeedTest
