// The download manager against real peers on 127.0.0.1: a seeding session
// and an opentracker process. Every wait is bounded.

#include "support/LoopbackPeers.h"
#include "support/ManagerRig.h"
#include "tests/support/LoopbackSessionSettings.h"

#include <libtorrent/torrent_status.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace lt = libtorrent;
using namespace std::chrono_literals;
using EngineTest::FakeHost;
using EngineTest::ManagerRig;
using EngineTest::TestFile;

namespace {

constexpr auto kDownloadLimit = 30s;
// Compared as a whole log entry, and without the line end that the tracker reply entry carries.
constexpr const char* kRefusal = "Requested download is not authorized for use with this tracker.";

// Only textures.pak is a whole number of 16 KiB blocks; the other files end in a partial block, so
// short final blocks are covered too.
std::vector<TestFile> LargerFiles() {
    return {{"Data/Levels/level1.pak", 400000}, {"Data/textures.pak", 262144}, {"Game.bin", 123457}, {"readme.txt", 3}};
}

// The event pair (0, 0) marks a finished download. This serves as a predicate for WaitFor and
// looks through all recorded events, so it still holds when later events have followed.
bool Finished(const FakeHost::Snapshot& s) {
    return std::find(s.events.begin(), s.events.end(), std::make_pair(0, 0)) != s.events.end();
}

std::string LowerHex(std::string hex) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold.
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return hex;
}

// Checks the end of a complete download: files, the record, the way out.
void ExpectCompleteDownload(ManagerRig& rig) {
    // Waits for one more record after the finish, since the last one may still describe the
    // running download. The dereference of lastRecord below relies on this wait too.
    const int published = rig.host.Take().published;
    ASSERT_TRUE(rig.host.WaitFor([&](const FakeHost::Snapshot& s) { return s.published > published; }, 5s));
    FakeHost::Snapshot calls = rig.host.Take();
    // The finish must be reported once, not again with each later round of the loop. Earlier Take
    // calls must therefore leave the recorded events in place.
    EXPECT_EQ(std::count(calls.events.begin(), calls.events.end(), std::make_pair(0, 0)), 1);
    EXPECT_EQ(std::count_if(calls.events.begin(), calls.events.end(), [](auto e) { return e.first == 3; }), 0);

    Download::DownloadStatus record = *calls.lastRecord;
    EXPECT_EQ(record.GetStateCode(), Download::kStateDownloadComplete);
    EXPECT_EQ(record.GetDoneBytes(), record.GetTotalBytes());
    // The done bytes must match the total exactly, while the downloaded bytes may exceed it.
    EXPECT_GE(record.GetDownloadedBytes(), record.GetTotalBytes());
    std::vector<std::int32_t> finished = record.GetFinishedPieces();
    // The list may be unordered and name a piece twice. std::unique drops only adjacent repeats,
    // so the sort has to come first: {2, 0, 2} becomes {0, 2, 2} and then counts as two pieces.
    std::sort(finished.begin(), finished.end());
    finished.erase(std::unique(finished.begin(), finished.end()), finished.end());
    EXPECT_EQ(static_cast<int>(finished.size()), record.GetPieceCount());
    EXPECT_EQ(calls.launcher.at(0), record.GetTotalBytes());

    // Once both sides are seeds the library closes the connection; the seed
    // showed in the records while the download ran.
    const std::vector<Download::PeerRow>& rows = calls.firstPeerRows;
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][0], "127.0.0.1");
    EXPECT_EQ(rows[0][1].substr(0, 3), "-LT");  // the seeding library's peer id
    EXPECT_EQ(rows[0][7], "100");               // the seed has every piece

    EXPECT_TRUE(rig.torrent.SameContent(rig.saveFolder));
    // The session is inspected right after this call, so the torrent must be gone by the time
    // Abort(true) returns.
    rig.manager->Abort(true);
    EXPECT_TRUE(rig.Impl().Session().get_torrents().empty());
}

// Covers the transfer without a tracker: the test hands the seed's address to the torrent itself.
TEST(LoopbackDownload, FromAConnectedSeed) {
    ManagerRig rig(LargerFiles());
    EngineTest::LoopbackSeeder seeder(rig.torrent.Bytes(), rig.torrent.SourceFolder());
    rig.MakeManagerWithTorrent();
    rig.manager->Start();
    // The first published record shows that the loop is running before the test reaches into its
    // torrent.
    ASSERT_TRUE(rig.host.WaitFor([](const FakeHost::Snapshot& s) { return s.published >= 1; }, 5s));

    rig.Impl().CurrentTorrent()->connect_peer(
        lt::tcp::endpoint(lt::make_address("127.0.0.1"), static_cast<std::uint16_t>(seeder.Port())));
    ASSERT_TRUE(rig.host.WaitFor(Finished, kDownloadLimit)) << "download did not finish";
    EXPECT_GE(rig.host.Take().keepAwake, 1);
    ExpectCompleteDownload(rig);
}

TEST(LoopbackDownload, ThroughTheTracker) {
    if (!EngineTest::LoopbackTracker::Available()) GTEST_SKIP() << "opentracker is not installed";
    EngineTest::LoopbackTracker tracker;
    const std::string announce = tracker.AnnounceUrl();
    // The order matters here: the torrent needs the announce URL before the tracker runs, and the
    // tracker needs the torrent's info-hash for its whitelist when it starts.
    ManagerRig tracked(LargerFiles(), [&](lt::entry& e) { e["announce"] = announce; });
    ASSERT_TRUE(tracker.Start({LowerHex(tracked.torrent.Parse()->InfoHashHex())}));

    EngineTest::LoopbackSeeder seeder(tracked.torrent.Bytes(), tracked.torrent.SourceFolder());
    tracked.MakeManagerWithTorrent();
    // Unlike the test above, nothing calls connect_peer; the seed's address is to come from the
    // tracker.
    tracked.manager->Start();
    ASSERT_TRUE(tracked.host.WaitFor(Finished, kDownloadLimit)) << "download did not finish";

    const std::vector<std::string> logs = tracked.Logs();
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Received reply from tracker: " + announce + "\n"), logs.end());
    EXPECT_TRUE(tracked.Impl().Conditions().Codes().empty());
    ExpectCompleteDownload(tracked);
}

TEST(LoopbackDownload, TrackerRefusalStopsTheSession) {
    if (!EngineTest::LoopbackTracker::Available()) GTEST_SKIP() << "opentracker is not installed";
    EngineTest::LoopbackTracker tracker;
    const std::string announce = tracker.AnnounceUrl();
    ManagerRig refused({{"only.bin", 50000}}, [&](lt::entry& e) { e["announce"] = announce; });
    ASSERT_TRUE(tracker.Start({}));  // this download is not whitelisted

    refused.MakeManagerWithTorrent();
    refused.manager->Start();
    // The pair (3, 7) is how the refusal reaches the host. No seeder is needed, as the download
    // must stop before any data matters.
    ASSERT_TRUE(refused.host.WaitFor(
        [](const FakeHost::Snapshot& s) {
            return std::find(s.events.begin(), s.events.end(), std::make_pair(3, 7)) != s.events.end();
        },
        15s));
    // The refusal aborts and pauses the session from within, without a call to Abort. The loop
    // itself runs on, which the wait for another record below confirms.
    EXPECT_TRUE(refused.Impl().IsSessionAborted());
    EXPECT_TRUE(refused.Impl().Session().is_paused());
    const std::vector<std::string> logs = refused.Logs();
    EXPECT_EQ(std::count(logs.begin(), logs.end(), kRefusal), 1);

    // The loop keeps publishing until the application stops it.
    const int published = refused.host.Take().published;
    EXPECT_TRUE(refused.host.WaitFor([&](const FakeHost::Snapshot& s) { return s.published > published; }, 5s));
    refused.manager->Abort(true);
    const FakeHost::Snapshot calls = refused.host.Take();
    // Counted again after further rounds and the final Abort, neither of which may repeat the
    // report.
    EXPECT_EQ(std::count(calls.events.begin(), calls.events.end(), std::make_pair(3, 7)), 1);
}

// The session runs without metadata exchange: a peer that knows only the
// info-hash never gets the description from it, while it gets it from a
// session with the library's default extensions.
TEST(LoopbackDownload, SessionHasNoMetadataExchange) {
    ManagerRig rig;
    // Our session seeds the content from its save folder.
    std::filesystem::copy(rig.torrent.SourceFolder(), rig.saveFolder, std::filesystem::copy_options::recursive);
    // Start is not called in this test; it resumes the torrent directly and polls its status.
    rig.MakeManagerWithTorrent();
    lt::settings_pack listen;
    // Port 0 lets the system pick a free port, which listen_port() returns for the last check.
    listen.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    rig.Impl().Session().apply_settings(listen);
    rig.Impl().Resume();
    // The control: a plain session offering the same torrent. Without its success, a failed fetch
    // from our session could just as well come from a broken setup.
    EngineTest::LoopbackSeeder seeder(rig.torrent.Bytes(), rig.torrent.SourceFolder());
    const lt::info_hash_t hashes = lt::torrent_info(rig.torrent.Bytes(), lt::from_span).info_hashes();

    auto waitFor = [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        // Asks once more after the deadline, so that a result arriving during the last sleep still
        // counts.
        return done();
    };
    // Our session has to finish checking the copied files first, so that the later refusal comes
    // from a working seed.
    ASSERT_TRUE(waitFor([&] { return rig.Impl().CurrentTorrent()->status().is_seeding; }, 10s));
    // Each call uses a new session and its own folder, so metadata fetched from the control cannot
    // carry over to the second attempt.
    auto fetchByHash = [&](int port, const std::string& folder) {
        lt::session asking(Quillmar::Testing::LoopbackSessionSettings());
        lt::add_torrent_params params;
        params.info_hashes = hashes;
        params.save_path = folder;
        // Both flags are set by default in add_torrent_params; left in place, the torrent would
        // start paused and wait for the queue.
        params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
        lt::torrent_handle handle = asking.add_torrent(params);
        handle.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), static_cast<std::uint16_t>(port)));
        return waitFor([&] { return handle.status().has_metadata; }, 4s);
    };
    ASSERT_TRUE(fetchByHash(seeder.Port(), rig.torrent.NewFolder("from-seeder").string()))
        << "the plain seed offers it";
    // Success here means that nothing arrives, so this call uses up the full four seconds.
    EXPECT_FALSE(fetchByHash(rig.Impl().Session().listen_port(), rig.torrent.NewFolder("from-ours").string()));
}

}  // namespace
