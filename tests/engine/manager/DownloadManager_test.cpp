#include "support/ManagerRig.h"

#include "engine/api/StorageAbortFlag.h"
#include "engine/manager/EngineSeams.h"

#include <libtorrent/torrent_status.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace lt = libtorrent;
using namespace std::chrono_literals;
using EngineTest::FakeHost;
using EngineTest::ManagerRig;

namespace {

// Each test gets a new rig whose members it can use as its own. The fixture makes no manager,
// which leaves room to change the host or the seams first.
class DownloadManager : public ::testing::Test, protected ManagerRig {};

TEST_F(DownloadManager, CancelledDestinationAddsNothing) {
    // Stands for a user who dismisses the folder question. The manager must then leave both its
    // own torrent and the session's list empty.
    host.chooseSavePath = false;
    MakeManager();
    const auto description = torrent.Parse();
    EXPECT_FALSE(manager->AddTorrent(description, ""));
    EXPECT_FALSE(Impl().CurrentTorrent());
    EXPECT_TRUE(Impl().Session().get_torrents().empty());

    const FakeHost::Snapshot calls = host.Take();
    ASSERT_EQ(calls.savePathQueries.size(), 1u);
    // The first number is the torrent's "choose path" value, 0 here because the key is absent.
    EXPECT_EQ(calls.savePathQueries[0], std::make_pair(0, description->InfoHashHex()));
}

TEST_F(DownloadManager, AddsTheTorrentPausedIntoTheChosenFolder) {
    MakeManagerWithTorrent();
    const std::optional<lt::torrent_handle> handle = Impl().CurrentTorrent();
    ASSERT_TRUE(handle);
    // libtorrent fills in save_path only when this flag asks for it.
    const lt::torrent_status status = handle->status(lt::torrent_handle::query_save_path);
    EXPECT_TRUE(status.flags & lt::torrent_flags::paused);
    // With auto_managed set, libtorrent's own queue could resume the torrent before the manager
    // starts it.
    EXPECT_FALSE(status.flags & lt::torrent_flags::auto_managed);
    EXPECT_EQ(status.save_path, saveFolder.string());
    EXPECT_TRUE(Impl().Session().is_paused());
    EXPECT_EQ(manager->GetInfoHashHex(), torrent.Parse()->InfoHashHex());
    // The settings were applied before the torrent was added.
    EXPECT_EQ(Impl().Session().get_settings().get_str(lt::settings_pack::user_agent), "QuillmarDownloader/3.0.0.1652");
}

// Each row edits the torrent's top-level keys and checks what the manager reads from them. The
// display name is taken from the label, then from a launch target, then from the first file. The
// Mac launch target gives a name but leaves GetLaunchTarget empty.
TEST(DownloadManagerKeys, DisplayNameAndLaunchKeys) {
    struct Case {
        const char* name;
        // May be null, which leaves the torrent without extra keys.
        void (*edit)(lt::entry&);
        const char* displayName;
        int downloadType;
        // A missing key reads as -2, so it stays distinct from a value that the torrent sets, such
        // as 1.
        int autoLaunch;
        const char* launchTarget;
        int choosePath;
    };
    const Case cases[] = {
        {"no keys: the first file's name", nullptr, "a.bin", 0, -2, "", 0},
        {"label wins",
         [](lt::entry& e) {
             e["download label"] = "Demo";
             e["launch target"] = "Game.bin";
             e["download type"] = 2;
             e["autolaunch"] = 1;
             e["choose path"] = 1;
         },
         "Demo", 2, 1, "Game.bin", 1},
        {"launch target", [](lt::entry& e) { e["launch target"] = "Game.bin"; }, "Game.bin", 0, -2, "Game.bin", 0},
        {"mac launch target", [](lt::entry& e) { e["mac launch target"] = "Game.app"; }, "Game.app", 0, -2, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManagerRig rig(EngineTest::TestTorrent::DefaultFiles(), c.edit);
        rig.MakeManagerWithTorrent();
        EXPECT_EQ(rig.manager->GetDisplayName(), c.displayName);
        EXPECT_EQ(rig.manager->GetDownloadType(), c.downloadType);
        EXPECT_EQ(rig.manager->GetAutoLaunch(), c.autoLaunch);
        EXPECT_EQ(rig.manager->GetLaunchTarget(), c.launchTarget);
        EXPECT_EQ(rig.host.Take().savePathQueries.at(0).first, c.choosePath);
    }
}

// A valid TorrentDescription of another class lacks the parsed data that adding a torrent needs,
// so AddTorrent must return false and not treat it as its own type.
TEST_F(DownloadManager, RefusesADescriptionItDidNotParse) {
    class Foreign final : public Engine::TorrentDescription {
        std::string Name() const override { return "x"; }
        std::vector<std::string> AnnounceUrls() const override { return {}; }
        std::string InfoHashHex() const override { return std::string(40, '0'); }
        void SetCookie(std::string) override {}
    };
    MakeManager();
    EXPECT_FALSE(manager->AddTorrent(std::make_shared<Foreign>(), ""));
    EXPECT_FALSE(Impl().CurrentTorrent());
}

// Pauses are kept by name and not counted: pausing "a" twice takes one resume to undo, and
// resuming a name that is not paused changes nothing. With "a" and "b" both paused, resuming "a"
// still leaves a paused session.
TEST_F(DownloadManager, PausedSessionsByName) {
    MakeManager();
    struct Step {
        bool pause;
        const char* name;
        bool pausedAfter;
    };
    const Step steps[] = {
        {true, "a", true}, {true, "a", true}, {false, "a", false}, {false, "a", false},
        {true, "a", true}, {true, "b", true}, {false, "a", true},  {false, "b", false},
    };
    for (const Step& s : steps) {
        if (s.pause)
            manager->PauseSession(s.name);
        else
            manager->ResumeSession(s.name);
        EXPECT_EQ(manager->HasPausedSessions(), s.pausedAfter) << (s.pause ? "pause " : "resume ") << s.name;
    }
}

// The second AddAcceptedTags call extends the first, so an entry may mix tags from both. An entry
// without tags passes, one unknown tag is enough to refuse, and "enus" fails because case counts.
TEST_F(DownloadManager, AcceptsEntriesWhoseTagsAreAllAccepted) {
    MakeManager();
    manager->AddAcceptedTags({"enUS", "Win"});
    manager->AddAcceptedTags({"HD"});
    using Tags = std::vector<std::string>;
    EXPECT_TRUE(manager->IsEntryAccepted(Tags{}));
    EXPECT_TRUE(manager->IsEntryAccepted(Tags{"enUS"}));
    EXPECT_TRUE(manager->IsEntryAccepted(Tags{"HD", "Win", "enUS"}));
    EXPECT_FALSE(manager->IsEntryAccepted(Tags{"enUS", "deDE"}));
    EXPECT_FALSE(manager->IsEntryAccepted(Tags{"enus"}));
}

// The storage asks the tag filter when it creates its files, so tags
// accepted after the torrent was added still decide on streaming entries.
// The first check fails (a file stands where the torrent's folder belongs),
// the tags come, and the check run again creates the files.
TEST(DownloadManagerTags, TagsAcceptedLaterReachTheStorage) {
    ManagerRig rig(EngineTest::TestTorrent::DefaultFiles(), [](lt::entry& top) {
        lt::entry& first = top["info"]["files"].list().front();
        first["type"] = "streaming";
        first["tags"] = lt::entry::list_type{lt::entry("hd")};
    });
    const std::filesystem::path folder = rig.saveFolder / EngineTest::TestTorrent::kName;
    // The temporary stream closes at the end of this statement, so the plain file is on disk
    // before the torrent is added and its folder cannot be created.
    std::ofstream(folder).put('x');
    rig.MakeManagerWithTorrent();
    lt::torrent_handle torrent = *rig.Impl().CurrentTorrent();
    // Polls every 20 ms for up to 10 s, then asks once more, so a condition that comes true during
    // the last sleep still counts.
    auto waitFor = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return static_cast<bool>(torrent.status().errc); })) << "the first check fails";

    // The tags and the removal must both come before the recheck; otherwise the second check would
    // meet the old filter or the same obstacle.
    rig.manager->AddAcceptedTags({"hd"});
    std::filesystem::remove(folder);
    torrent.clear_error();
    torrent.force_recheck();
    // Content, presence bits and the trailer, once the file is made.
    const std::filesystem::path first = folder / EngineTest::TestTorrent::DefaultFiles().front().path;
    const std::int64_t storageFileSize = EngineTest::TestTorrent::DefaultFiles().front().size + 24;
    // The file may not exist yet. The error overload turns that into another round of polling
    // where the plain one would throw.
    EXPECT_TRUE(waitFor([&] {
        std::error_code error;
        const auto size = std::filesystem::file_size(first, error);
        return !error && static_cast<std::int64_t>(size) > storageFileSize;
    })) << "an accepted streaming entry has its storage file";
}

// Setting both values means that at least one call has to change the setting, whatever its default
// is.
TEST_F(DownloadManager, SetEnableP2PReachesTheEngineSettings) {
    MakeManager();
    manager->SetEnableP2P(false);
    EXPECT_FALSE(Impl().Settings().enableP2P);
    manager->SetEnableP2P(true);
    EXPECT_TRUE(Impl().Settings().enableP2P);
}

// Planned priorities and class limits as the planner would give them.
class FixedPlanner final : public Engine::PiecePlanner {
public:
    explicit FixedPlanner(std::vector<std::uint16_t> priorities) : priorities_(std::move(priorities)) {}
    // Kept so that a test can see that the path given to AddTorrent arrives here.
    void LoadPriorityList(const std::string& path) override { loadedPath = path; }
    void Init(const lt::torrent_handle&, const Engine::ParsedTorrentDescription&,
              Engine::TagAcceptance accepts) override {
        // Holding on to the callback lets a test question the manager's tag filter after
        // AddTorrent has returned.
        acceptsTags = std::move(accepts);
    }
    std::vector<std::uint16_t> GetPiecePriorities() override { return priorities_; }
    // The same limit for each class; the scheduler test sees it arrive as the thresholds 1 and 1.
    int ClassLimit(int) const override { return 0; }

    std::string loadedPath;
    Engine::TagAcceptance acceptsTags;

private:
    std::vector<std::uint16_t> priorities_;
};

// Takes the lists and leaves the torrent alone, so a test sees exactly what the manager handed
// over. AllPlannedHad answers with whatever the test has set, which stands in for open or closed
// buckets.
class RecordingScheduler final : public Engine::PieceScheduler {
public:
    void SetPriorities(const lt::torrent_handle&, std::vector<std::uint16_t> p) override { priorities = std::move(p); }
    void SetThresholds(const lt::torrent_handle&, std::vector<int> t) override { thresholds = std::move(t); }
    bool AllPlannedHad() const override { return allHad; }

    std::vector<std::uint16_t> priorities;
    std::vector<int> thresholds;
    bool allHad = false;
};

std::vector<int> LibraryPriorities(const lt::torrent_handle& torrent) {
    std::vector<int> levels;
    // download_priority_t is a strong type and does not turn into an int by itself. Storing ints
    // also makes a failed comparison print numbers instead of characters.
    for (lt::download_priority_t p : torrent.get_piece_priorities()) levels.push_back(static_cast<std::uint8_t>(p));
    return levels;
}

TEST_F(DownloadManager, PlannedPrioritiesGoToTheScheduler) {
    auto planner = std::make_shared<FixedPlanner>(std::vector<std::uint16_t>(10, 1));
    auto scheduler = std::make_shared<RecordingScheduler>();
    auto seams = std::make_shared<Engine::EngineSeams>();
    seams->planner = planner;
    seams->scheduler = scheduler;
    MakeManager(seams);
    // Given before the torrent, so the filter passed to the planner already knows "enUS".
    manager->AddAcceptedTags({"enUS"});
    ASSERT_TRUE(manager->AddTorrent(torrent.Parse(), "priorities.txt"));

    EXPECT_EQ(planner->loadedPath, "priorities.txt");
    ASSERT_TRUE(planner->acceptsTags);
    EXPECT_TRUE(planner->acceptsTags(std::vector<std::string>{"enUS"}));
    EXPECT_FALSE(planner->acceptsTags(std::vector<std::string>{"deDE"}));
    EXPECT_EQ(scheduler->priorities, std::vector<std::uint16_t>(10, 1));
    EXPECT_EQ(scheduler->thresholds, (std::vector<int>{1, 1}));
}

TEST_F(DownloadManager, WithoutSchedulerPlannedPrioritiesAreRanked) {
    auto seams = std::make_shared<Engine::EngineSeams>();
    // A lower planned number is more urgent, while in libtorrent 7 is the highest priority. So 1
    // becomes 7, 2 becomes 6 and 3 becomes 5; 0 stays 0 and keeps the piece from being downloaded.
    seams->planner = std::make_shared<FixedPlanner>(std::vector<std::uint16_t>{2, 2, 1, 0, 3, 1, 1, 1, 1, 1});
    MakeManagerWithTorrent(seams);
    EXPECT_EQ(LibraryPriorities(*Impl().CurrentTorrent()), (std::vector<int>{6, 6, 7, 0, 5, 7, 7, 7, 7, 7}));
}

// The first number of StateChanged is the state being left; in libtorrent 1 and 7 are the two
// checking states. With priority 0 throughout, each of the ten pieces is filtered out and gets
// listed although no data is there.
TEST_F(DownloadManager, CheckingEndListsPiecesHadOrFilteredOut) {
    auto seams = std::make_shared<Engine::EngineSeams>();
    seams->planner = std::make_shared<FixedPlanner>(std::vector<std::uint16_t>(10, 0));
    MakeManagerWithTorrent(seams);
    ASSERT_EQ(LibraryPriorities(*Impl().CurrentTorrent()), std::vector<int>(10, 0));

    Impl().HandleEvent(Engine::Events::StateChanged{2, 3});  // not after a check
    EXPECT_TRUE(Impl().FinishedPieces().empty());
    Impl().HandleEvent(Engine::Events::StateChanged{1, 3});
    EXPECT_EQ(Impl().FinishedPieces(), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    Impl().HandleEvent(Engine::Events::PieceFinished{4});
    Impl().HandleEvent(Engine::Events::StateChanged{7, 3});
    // The list is appended to and not cleared of duplicates: 10 from the first check, 1 for piece
    // 4 and 10 from the second check make 21.
    EXPECT_EQ(Impl().FinishedPieces().size(), 21u);
}

// Builds one record without the loop. The session has not begun to listen, so both addresses show
// port 0, but the address and the piece from the two events must already be in the record.
TEST_F(DownloadManager, StatusRecordOnDemand) {
    MakeManagerWithTorrent();
    Impl().HandleEvent(Engine::Events::ExternalAddress{"203.0.113.9"});
    Impl().HandleEvent(Engine::Events::PieceFinished{3});
    // Must be set before UpdateStatus, which is where the manager finds out and raises condition
    // 15.
    offline = true;
    Impl().UpdateStatus();

    const FakeHost::Snapshot calls = host.Take();
    ASSERT_TRUE(calls.lastRecord);
    Download::DownloadStatus record = *calls.lastRecord;
    EXPECT_EQ(record.GetText(Download::kTextPublicAddressInfo), "Public(203.0.113.9:0)");
    EXPECT_EQ(record.GetText(Download::kTextLocalAddressInfo), std::string("Local(") + kLocalAddress + ":0)");
    EXPECT_EQ(record.GetFinishedPieces(), std::vector<std::int32_t>{3});
    EXPECT_EQ(record.GetPieceCount(), 10);
    EXPECT_EQ(record.GetTotalBytes(), 163337);
    EXPECT_EQ(record.GetConditionCodes(), std::vector<std::int32_t>{15});
    // Not running: no rate shows.
    EXPECT_EQ(record.GetText(Download::kTextDownloadRateInfo), "DownRate(0)");
    EXPECT_EQ(calls.agentReports, 1);
    EXPECT_EQ(calls.launcher, (std::vector<std::int64_t>{0, 163337, 0}));

    // Offline: a port-mapping failure is not a condition of its own.
    Impl().HandleEvent(Engine::Events::PortMapError{});
    EXPECT_EQ(Impl().Conditions().Codes(), std::vector<std::int32_t>{15});
}

// libtorrent calls a torrent finished once it has the pieces with a priority above 0, so it can do
// so while a later bucket is still closed. The manager therefore asks the scheduler first. The
// early event must not use up the single notice: after allHad turns true, two more events give one
// {0, 0}.
TEST_F(DownloadManager, FinishedWhileABucketIsClosedIsNotCompletion) {
    auto scheduler = std::make_shared<RecordingScheduler>();
    auto seams = std::make_shared<Engine::EngineSeams>();
    seams->planner = std::make_shared<FixedPlanner>(std::vector<std::uint16_t>(10, 1));
    seams->scheduler = scheduler;
    MakeManagerWithTorrent(seams);

    Impl().HandleEvent(Engine::Events::TorrentFinished{});
    EXPECT_TRUE(host.Take().events.empty());
    scheduler->allHad = true;
    Impl().HandleEvent(Engine::Events::TorrentFinished{});
    Impl().HandleEvent(Engine::Events::TorrentFinished{});
    EXPECT_EQ(host.Take().events, (std::vector<std::pair<int, int>>{{0, 0}}));
}

TEST_F(DownloadManager, StartTwiceRunsOneLoopAndAbortWaitsForIt) {
    MakeManagerWithTorrent();
    manager->Start();
    manager->Start();
    // The listen sockets open on the session's own thread, shortly after the
    // loop has started: wait for a record that knows the port.
    const std::string noPort = std::string("Local(") + kLocalAddress + ":0)";
    // Being published is not enough, since early records can still show port 0. Waiting for the
    // keep-awake call as well keeps the count checked below from being read too early.
    ASSERT_TRUE(host.WaitFor(
        [&](const FakeHost::Snapshot& s) {
            // The loop keeps the system awake right after it publishes.
            return s.published >= 1 && s.keepAwake >= 1 && s.lastRecord &&
                   Download::DownloadStatus(*s.lastRecord).GetText(Download::kTextLocalAddressInfo) != noPort;
        },
        10s));

    FakeHost::Snapshot calls = host.Take();
    // One name after two Start calls shows that the second call made no further thread.
    EXPECT_EQ(calls.threadNames, std::vector<std::string>{"Run Downloader Thread (StartSessions)"});
    EXPECT_GE(calls.keepAwake, 1);
    EXPECT_EQ(calls.gameWaits, 0);
    Download::DownloadStatus record = *calls.lastRecord;
    EXPECT_EQ(record.GetText(Download::kTextPeerIdInfo), "PeerID(-XQ300\\xAB-)");
    EXPECT_EQ(record.GetText(Download::kTextInfoHashInfo), "Hash(" + manager->GetInfoHashHex() + ")");
    EXPECT_EQ(record.GetText(Download::kTextTorrentName), EngineTest::TestTorrent::kName);
    EXPECT_EQ(record.GetText(Download::kTextSavePath), saveFolder.string());
    EXPECT_FALSE(Impl().Session().is_paused());
    // The loop listens on the loopback interface.
    const std::string local = record.GetText(Download::kTextLocalAddressInfo);
    EXPECT_NE(local, noPort) << local;

    // With true the call returns after the loop has ended, so the checks below need no waiting.
    manager->Abort(true);
    EXPECT_TRUE(Engine::IsStorageAbortSet());
    // The way out removed the torrent.
    EXPECT_FALSE(Impl().CurrentTorrent());
    EXPECT_TRUE(Impl().Session().get_torrents().empty());
    EXPECT_EQ(host.Take().threadNames.size(), 1u);
}

TEST_F(DownloadManager, LoopEndsWhenTheApplicationStops) {
    MakeManagerWithTorrent();
    manager->Start();
    // Makes sure that the loop is running; otherwise the test could pass without a loop to end.
    ASSERT_TRUE(host.WaitFor([](const FakeHost::Snapshot& s) { return s.published >= 1; }, 10s));
    host.StopApp();
    // The destructor waits for the loop; the loop notices within a round.
    const auto before = std::chrono::steady_clock::now();
    manager.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

// Reports the state that the test last stored. The loop's thread reads it while the test's thread
// writes it, hence the atomic, and shared ownership keeps it alive for as long as a monitor
// exists.
class ScriptedIdleMonitor final : public Engine::IdleMonitor {
public:
    explicit ScriptedIdleMonitor(std::shared_ptr<std::atomic<int>> state) : state_(std::move(state)) {}
    bool Open() override { return true; }
    bool Update(int& state) override {
        state = state_->load();
        return true;
    }
    void Close() override {}

private:
    std::shared_ptr<std::atomic<int>> state_;
};

// Follows the download limit through one full cycle: throttled at 20000 while the user is active,
// 0 (no limit in libtorrent) while idle, then 20000 again. The host is told of changes alone, so
// the active state at the start gives no call.
TEST_F(DownloadManager, BackgroundRunSwitchesTheThrottleWithTheUser) {
    auto idleState = std::make_shared<std::atomic<int>>(1);  // active
    host.backgroundMode = true;
    // Copies the shared pointer, so a monitor made later on the loop's side reads the same number
    // that the test changes.
    host.idleMonitorFactory = [idleState] { return std::make_unique<ScriptedIdleMonitor>(idleState); };
    config.Profile(Quillmar::App::RateProfileIndex::Downloader).downloadRateLimit = 0;
    config.Profile(Quillmar::App::RateProfileIndex::BackgroundDownloader).downloadRateLimit = 20000;
    MakeManagerWithTorrent();
    auto downloadLimit = [this] {
        return Impl().Session().get_settings().get_int(lt::settings_pack::download_rate_limit);
    };
    // The background profile already applies before Start, so the download does not begin with a
    // burst at full speed.
    EXPECT_EQ(downloadLimit(), 20000);

    manager->Start();
    ASSERT_TRUE(host.WaitFor([](const FakeHost::Snapshot& s) { return s.published >= 1; }, 10s));
    // A background run waits for the game once; the ordinary run in
    // StartTwiceRunsOneLoopAndAbortWaitsForIt does not wait at all.
    EXPECT_EQ(host.Take().gameWaits, 1);
    EXPECT_TRUE(host.Take().userIdleCalls.empty());

    *idleState = 0;  // the user went idle: full speed
    ASSERT_TRUE(host.WaitFor([](const FakeHost::Snapshot& s) { return !s.userIdleCalls.empty(); }, 10s));
    ASSERT_TRUE(host.WaitFor([](const FakeHost::Snapshot& s) { return s.published >= 3; }, 10s));
    EXPECT_EQ(downloadLimit(), 0);
    EXPECT_EQ(host.Take().userIdleCalls, std::vector<bool>{true});

    *idleState = 1;  // back: throttled again
    ASSERT_TRUE(host.WaitFor([](const FakeHost::Snapshot& s) { return s.userIdleCalls.size() >= 2; }, 10s));
    const int published = host.Take().published;
    // The host's call does not by itself show that the new limit is set. Waiting for one more
    // record gives the loop time to go on before the limit is read.
    ASSERT_TRUE(host.WaitFor([&](const FakeHost::Snapshot& s) { return s.published > published; }, 10s));
    EXPECT_EQ(downloadLimit(), 20000);
    // Take leaves the host's record in place, so the call from the idle phase is still listed in
    // front of the new one.
    EXPECT_EQ(host.Take().userIdleCalls, (std::vector<bool>{true, false}));
    manager->Abort(true);
}

}  // namespace
