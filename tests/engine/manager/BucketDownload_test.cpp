// Downloads in priority-bucket order from real peers on 127.0.0.1: a seeding
// session in this process, a python3-libtorrent seeder and aria2c, with
// opentracker. The planner, the buckets and the peer-to-peer switch are the
// program's own. Every wait is bounded.

#include "support/ChildSeeders.h"
#include "support/LoopbackPeers.h"
#include "support/ManagerRig.h"

#include "engine/manager/BucketScheduler.h"
#include "engine/manager/EngineSeams.h"
#include "engine/manager/TorrentPlanner.h"
#include "tests/support/WholeFile.h"

#include <libtorrent/torrent_status.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace lt = libtorrent;
using namespace std::chrono_literals;
using EngineTest::FakeHost;
using EngineTest::ManagerRig;
using EngineTest::TestFile;

namespace {

constexpr int kPiece = 16384;
constexpr auto kDownloadLimit = 60s;
constexpr const char* kBucketComplete = "SampleContent priority bucket complete: 1\n";

// A streaming entry whose "priorities" give it classes 0, 1, 0 and 2 in
// that order (pieces 0-3, 4-7, 8-11, 12-31), and a loose entry in class 0.
std::vector<TestFile> ClassFiles() { return {{"Data/world.strm", 32 * kPiece}, {"Game.bin", 100000}}; }

void GiveClasses(lt::entry& e) {
    lt::entry& world = e["info"]["files"].list().front();
    world["type"] = "streaming";
    world["priorities"] = lt::entry::list_type{lt::entry(4 * kPiece), lt::entry(8 * kPiece), lt::entry(12 * kPiece)};
    world["priorityVersion"] = 1;
}

int ClassOf(std::int32_t piece) {
    if (piece >= 4 && piece < 8) return 1;
    if (piece >= 12 && piece < 32) return 2;
    return 0;
}

std::string LowerHex(std::string hex) {
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return hex;
}

bool Finished(const FakeHost::Snapshot& s) {
    return std::find(s.events.begin(), s.events.end(), std::make_pair(0, 0)) != s.events.end();
}

class BucketRig : public ManagerRig {
public:
    explicit BucketRig(const std::string& announce = "")
        : ManagerRig(ClassFiles(), [announce](lt::entry& e) {
              GiveClasses(e);
              if (!announce.empty()) e["announce"] = announce;
          }) {}

    void Start() {
        auto seams = std::make_shared<Engine::EngineSeams>();
        seams->planner = std::make_shared<Engine::TorrentPlanner>();
        seams->scheduler = scheduler;
        MakeManagerWithTorrent(seams);
        manager->Start();
    }

    long CountLogs(const std::string& line) const {
        const std::vector<std::string> logs = Logs();
        return std::count(logs.begin(), logs.end(), line);
    }

    // Every piece of class 0 passed before the first of class 2; one
    // completion per bucket; the content is the source's.
    void ExpectBucketOrderAndContent() {
        manager->Abort(true);
        const std::vector<std::int32_t>& passed = Impl().FinishedPieces();
        ASSERT_FALSE(passed.empty());
        const auto firstOfClass2 = std::find_if(passed.begin(), passed.end(), [](auto p) { return ClassOf(p) == 2; });
        const std::size_t classZeroPieces = 4 + 4 + 7;
        EXPECT_EQ(std::count_if(passed.begin(), firstOfClass2, [](auto p) { return ClassOf(p) == 0; }),
                  static_cast<long>(classZeroPieces));
        EXPECT_EQ(CountLogs(kBucketComplete), 2);
        EXPECT_GE(CountLogs("SampleContent piece priorities changed.\n"), 1);
        EXPECT_GE(CountLogs("piece_picker::update_pieces boundary size: 0\n"), 1);
        EXPECT_TRUE(scheduler->AllPlannedHad());

        // The loose entry as it is; the streaming entry's content at the
        // head of its storage file.
        const std::filesystem::path content = saveFolder / EngineTest::TestTorrent::kName;
        const std::filesystem::path source = torrent.SourceFolder() / EngineTest::TestTorrent::kName;
        EXPECT_EQ(Quillmar::Testing::ReadWholeFile(content / "Game.bin"),
                  Quillmar::Testing::ReadWholeFile(source / "Game.bin"));
        const std::string stored = Quillmar::Testing::ReadWholeFile(content / "Data/world.strm");
        const std::string original = Quillmar::Testing::ReadWholeFile(source / "Data/world.strm");
        ASSERT_GE(stored.size(), original.size());
        EXPECT_TRUE(std::equal(original.begin(), original.end(), stored.begin()));
    }

    std::shared_ptr<Engine::BucketScheduler> scheduler = std::make_shared<Engine::BucketScheduler>();
};

TEST(BucketDownload, ClassZeroArrivesBeforeClassTwo) {
    BucketRig rig;
    EngineTest::LoopbackSeeder seeder(rig.torrent.Bytes(), rig.torrent.SourceFolder());
    rig.Start();
    EXPECT_EQ(rig.scheduler->PlannedPriorities()[12], 3);
    rig.Impl().CurrentTorrent()->connect_peer(
        lt::tcp::endpoint(lt::make_address("127.0.0.1"), static_cast<std::uint16_t>(seeder.Port())));
    ASSERT_TRUE(rig.host.WaitFor(Finished, kDownloadLimit)) << "download did not finish";
    rig.ExpectBucketOrderAndContent();
}

TEST(BucketDownload, ARecheckRestartsAtTheFirstBucket) {
    BucketRig rig;
    // Slow enough that the recheck comes in the middle of the download.
    EngineTest::LoopbackSeeder seeder(rig.torrent.Bytes(), rig.torrent.SourceFolder(), 120000);
    rig.Start();
    const lt::tcp::endpoint seed(lt::make_address("127.0.0.1"), static_cast<std::uint16_t>(seeder.Port()));
    rig.Impl().CurrentTorrent()->connect_peer(seed);
    ASSERT_TRUE(rig.host.WaitFor([&](const FakeHost::Snapshot&) { return rig.CountLogs(kBucketComplete) == 2; },
                                 kDownloadLimit));
    ASSERT_FALSE(rig.scheduler->AllPlannedHad());

    rig.Impl().Recheck();
    // Back at the first bucket; the check finds its pieces again and it
    // completes at once.
    EXPECT_TRUE(rig.host.WaitFor([&](const FakeHost::Snapshot&) { return rig.CountLogs(kBucketComplete) == 4; },
                                 kDownloadLimit));
    const std::vector<std::string> logs = rig.Logs();
    EXPECT_GE(std::count_if(logs.begin(), logs.end(),
                            [](const std::string& l) { return l.starts_with("piece_picker::update_pieces"); }),
              2);
    rig.Impl().CurrentTorrent()->connect_peer(seed);
    ASSERT_TRUE(rig.host.WaitFor(Finished, kDownloadLimit)) << "download did not finish after the recheck";
    rig.manager->Abort(true);
    EXPECT_TRUE(rig.scheduler->AllPlannedHad());
}

TEST(BucketDownload, FromPythonAndAria2Seeders) {
    if (!EngineTest::LoopbackTracker::Available() || !EngineTest::PythonSeeder::Available() ||
        !EngineTest::Aria2Seeder::Available())
        GTEST_SKIP() << "opentracker, python3-libtorrent or aria2c is missing";
    EngineTest::LoopbackTracker tracker;
    BucketRig rig(tracker.AnnounceUrl());
    ASSERT_TRUE(tracker.Start({LowerHex(rig.torrent.Parse()->InfoHashHex())}));
    EngineTest::PythonSeeder python(rig.torrent.Bytes(), rig.torrent.SourceFolder());
    EngineTest::Aria2Seeder aria2(rig.torrent.Bytes(), rig.torrent.SourceFolder());
    ASSERT_TRUE(python.WaitReady(true));
    ASSERT_TRUE(aria2.WaitReady());

    rig.Start();
    // aria2c is told of directly; the tracker knows the python seeder.
    rig.Impl().CurrentTorrent()->connect_peer(
        lt::tcp::endpoint(lt::make_address("127.0.0.1"), static_cast<std::uint16_t>(aria2.Port())));
    ASSERT_TRUE(rig.host.WaitFor(Finished, kDownloadLimit)) << "download did not finish";
    EXPECT_GT(python.IncomingConnections(), 0);
    rig.ExpectBucketOrderAndContent();
}

TEST(BucketDownload, PeerToPeerOffUntilTheSwitchTurnsItOn) {
    if (!EngineTest::LoopbackTracker::Available() || !EngineTest::PythonSeeder::Available())
        GTEST_SKIP() << "opentracker or python3-libtorrent is missing";
    EngineTest::LoopbackTracker tracker;
    BucketRig rig(tracker.AnnounceUrl());
    ASSERT_TRUE(tracker.Start({LowerHex(rig.torrent.Parse()->InfoHashHex())}));
    // One seeder. The tracker's first reply names the seeder to itself, and
    // it tries that once: what it counts after that is the downloader's.
    EngineTest::PythonSeeder seeder(rig.torrent.Bytes(), rig.torrent.SourceFolder());
    ASSERT_TRUE(seeder.WaitReady(true));
    std::this_thread::sleep_for(1s);
    const int own = seeder.IncomingConnections();
    ASSERT_GE(own, 0);

    rig.config.EnableP2P = false;
    rig.Start();
    const std::string announce = "Received reply from tracker: " + tracker.AnnounceUrl() + "\n";
    ASSERT_TRUE(rig.host.WaitFor([&](const FakeHost::Snapshot&) { return rig.CountLogs(announce) >= 1; }, 15s));
    // The tracker named the seeder; a few rounds pass without a connection.
    std::this_thread::sleep_for(4s);
    const FakeHost::Snapshot idle = rig.host.Take();
    ASSERT_TRUE(idle.lastRecord);
    EXPECT_EQ(idle.lastRecord->GetDoneBytes(), 0);
    EXPECT_EQ(seeder.IncomingConnections(), own);
    EXPECT_FALSE(Finished(idle));

    // What the controller does on the preferences dialog's event.
    rig.config.EnableP2P = true;
    rig.manager->SetEnableP2P(rig.config.EnableP2P.load());
    ASSERT_TRUE(rig.host.WaitFor(Finished, kDownloadLimit)) << "download did not finish";
    EXPECT_GT(seeder.IncomingConnections(), own);
    rig.ExpectBucketOrderAndContent();
}

TEST(BucketDownload, WhilePeerToPeerIsOffAnIncomingConnectionIsDropped) {
    BucketRig rig;
    EngineTest::LoopbackSeeder seeder(rig.torrent.Bytes(), rig.torrent.SourceFolder());
    rig.config.EnableP2P = false;
    rig.Start();
    ASSERT_TRUE(
        rig.host.WaitFor([&](const FakeHost::Snapshot&) { return rig.Impl().Session().listen_port() != 0; }, 5s));
    const lt::tcp::endpoint downloader(lt::make_address("127.0.0.1"), rig.Impl().Session().listen_port());
    // The seeder calls; the connection is accepted and goes at the next tick.
    seeder.Torrent().connect_peer(downloader);
    ASSERT_TRUE(
        rig.host.WaitFor([&](const FakeHost::Snapshot&) { return seeder.Torrent().status().num_peers == 1; }, 5s));
    // Watched at the seeder itself, often: the seeder may call again after the
    // drop, and each new connection lasts until the next tick.
    bool dropped = false;
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         !dropped && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(20ms);
        dropped = seeder.Torrent().status().num_peers == 0;
    }
    EXPECT_TRUE(dropped);
    EXPECT_FALSE(Finished(rig.host.Take()));
    rig.manager->Abort(true);
}

}  // namespace
